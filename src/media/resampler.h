// Band-limited sample-rate conversion of mono audio, for decoders that deliver a track in
// its own rate and channel count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media {

// A polyphase windowed-sinc resampler (Kaiser window). Output sample n stands at input
// time n * inRate / outRate, so a track keeps its start and its length. Fed in pieces of
// any size; the output does not depend on how the input was cut.
class Resampler {
 public:
  Resampler(uint32_t inRate, uint32_t outRate);

  // Appends the output that `count` more input samples make available.
  void Push(const float* input, size_t count, std::vector<float>* output);
  // Appends the rest of the output: ceil(total input * outRate / inRate) samples in all.
  void Finish(std::vector<float>* output);

 private:
  void Prime();
  void Produce(int64_t limit, std::vector<float>* output);

  int64_t step_ = 0;    // input advance per output sample, in phase units
  int64_t phases_ = 0;  // phase units per input sample
  int64_t tableRows_ = 0;
  int half_ = 0;  // window half width, in input samples
  int taps_ = 0;
  std::vector<float> table_;  // tableRows_ rows of taps_ coefficients
  std::vector<float> history_;
  int64_t historyStart_ = 0;  // input index of history_[0]
  int64_t inputCount_ = 0;
  int64_t produced_ = 0;
  bool passThrough_ = false;
  bool primed_ = false;  // the mirrored lead-in is filled
};

// Turns 16-bit interleaved PCM in any rate and channel count into mono 16-bit 44100 Hz,
// appended as little-endian bytes. Channels are averaged.
class MonoConverter {
 public:
  // False once `pcm` would pass `maxBytes`.
  bool Take(const int16_t* samples, size_t frames, uint32_t channels, uint32_t rate,
            std::string* pcm, uint64_t maxBytes);
  bool Finish(std::string* pcm, uint64_t maxBytes);

 private:
  bool Append(const std::vector<float>& samples, std::string* pcm, uint64_t maxBytes);

  uint32_t rate_ = 0;
  std::vector<float> mono_;
  std::vector<float> out_;
  std::unique_ptr<Resampler> resampler_;
};

}  // namespace media
