// Decoding an audio file with the platform's media framework.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Receives a decoded track piece by piece.
class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // `frames` frames of `channels` interleaved signed 16-bit samples at `rate` Hz. False
  // stops the decoding.
  virtual bool Take(const int16_t* samples, size_t frames, uint32_t channels, uint32_t rate) = 0;
};

// The framework DecodeAudio uses, as the support log names it.
extern const char* const kAudioDecoderName;

// Decodes the first audio stream of `source` to signed 16-bit PCM, asking the framework
// for mono 44100 Hz. A framework that decodes but won't convert delivers the source's own
// rate and channel count instead. A decoding error in the middle of the file keeps what
// was decoded before it. False when the file can't be opened, its audio can't be
// delivered as PCM, or the sink stopped it.
bool DecodeAudio(const std::string& source, PcmSink* sink);

}  // namespace platform
