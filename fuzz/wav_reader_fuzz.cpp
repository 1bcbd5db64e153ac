// libFuzzer target: any bytes as a WAV file for the waveform summary.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/audio_files.h"
#include "media/waveform.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("orvane-fuzz-" + std::to_string(getpid()) + ".wav"))
                                      .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::vector<int16_t> samples;
  uint32_t rate = 0;
  if (ReadWavSamples(path, &samples, &rate)) {
    // The summary of a real file is small; keep the target fast on huge declared sizes.
    if (samples.size() < (1u << 20)) WaveformJson(samples, rate, "t");
  }
  return 0;
}
