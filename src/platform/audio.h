// Decoding an audio file with the platform's media framework.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Decodes the first audio stream of `source` to mono signed 16-bit little-endian PCM at
// 44100 Hz and appends the samples to `pcm`. A decoding error in the middle of the file
// keeps what was decoded before it. Stops with false once `pcm` would pass `maxBytes`.
// False when the file can't be opened or its audio can't be delivered in that format.
bool DecodeToPcm(const std::string& source, std::string* pcm, uint64_t maxBytes);

}  // namespace platform
