// The waveform summary of a custom track that the glider's watch draws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Writes the waveform JSON of a WAV file: title, whole seconds, 60 frames a second of 48
// peak values from 128 to 255. The title is written as a JSON string.
bool WriteWaveformJson(const std::string& wavPath, const std::string& title,
                       const std::string& outputPath);

// The waveform text for samples already in memory.
std::string WaveformJson(const std::vector<int16_t>& samples, uint32_t rate,
                         const std::string& title);
std::string WaveformJson(const int16_t* samples, size_t count, uint32_t rate,
                         const std::string& title);

// The same text from samples that come piece by piece, without holding them all.
class WaveformBuilder {
 public:
  explicit WaveformBuilder(uint32_t rate);
  void Add(const int16_t* samples, size_t count);
  std::string Finish(const std::string& title);

 private:
  uint32_t rate_;
  double spf_;  // samples per frame
  uint64_t count_ = 0;
  uint64_t frame_ = 0;  // the next frame to write
  std::vector<int16_t> pending_;
  uint64_t pendingStart_ = 0;  // sample index of pending_[0]
  std::string frames_;
};

// The largest absolute value of the samples (32768 for -32768), 0 for none: the fast
// form used for the waveform and the plain loop it must agree with.
int32_t BinPeak(const int16_t* samples, size_t count);
int32_t BinPeakReference(const int16_t* samples, size_t count);

}  // namespace media
