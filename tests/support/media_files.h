// Audio fixtures made by tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A PCM WAV file's bytes: a "fmt " chunk for the given channels and rate, then the samples
// (interleaved). `beforeFmt` is inserted as raw chunk bytes before "fmt ".
std::string MakeWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate,
                    const std::string& beforeFmt = "");

}  // namespace testing_support
