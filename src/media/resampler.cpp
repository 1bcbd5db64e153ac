#include "media/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace media {

namespace {

// Zero crossings of the sinc on each side at the lower of the two rates, and where the
// pass band ends: what keeps the images of a 48 kHz source under the noise of 16 bits.
constexpr int kZeroCrossings = 24;
constexpr double kCutoff = 0.94;
constexpr double kBeta = 9.0;
constexpr double kPi = 3.14159265358979323846;
// Rates whose ratio needs more phases than this get the nearest of these many; the time
// error stays under a 4096th of a sample.
constexpr int64_t kMaxRows = 4096;

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

Resampler::Resampler(uint32_t inRate, uint32_t outRate) {
  passThrough_ = inRate == outRate || inRate == 0 || outRate == 0;
  if (passThrough_) return;
  const int64_t common = std::gcd<int64_t>(inRate, outRate);
  phases_ = outRate / common;
  step_ = inRate / common;
  tableRows_ = std::min(phases_, kMaxRows);

  const double ratio = std::min(1.0, static_cast<double>(outRate) / inRate);
  const double cutoff = 0.5 * ratio * kCutoff;  // cycles per input sample
  half_ = static_cast<int>(std::ceil(kZeroCrossings / ratio));
  taps_ = (2 * half_ + 3) / 4 * 4;
  table_.assign(static_cast<size_t>(tableRows_ * taps_), 0.0f);
  const double norm = BesselI0(kBeta);
  for (int64_t row = 0; row < tableRows_; ++row) {
    float* c = &table_[static_cast<size_t>(row * taps_)];
    const double frac = static_cast<double>(row) / tableRows_;
    double sum = 0;
    for (int j = 0; j < taps_; ++j) {
      const double t = frac + (half_ - 1) - j;
      if (std::abs(t) >= half_) continue;
      const double x = 2.0 * cutoff * t;
      const double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double r = t / half_;
      const double value = 2.0 * cutoff * sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / norm;
      c[j] = static_cast<float>(value);
      sum += value;
    }
    // Each phase passes a constant level unchanged.
    for (int j = 0; j < taps_; ++j) c[j] = static_cast<float>(c[j] / sum);
  }
  historyStart_ = -(half_ - 1);
  history_.assign(static_cast<size_t>(half_ - 1), 0.0f);
}

void Resampler::Push(const float* input, size_t count, std::vector<float>* output) {
  if (passThrough_) {
    output->insert(output->end(), input, input + count);
    return;
  }
  history_.insert(history_.end(), input, input + count);
  inputCount_ += static_cast<int64_t>(count);
  if (!primed_ && inputCount_ < half_) return;
  Prime();
  Produce(INT64_MAX, output);
}

// The track is mirrored at its start and its end, where the window reaches past it, so
// that an abrupt edge does not ring.
void Resampler::Prime() {
  if (primed_) return;
  primed_ = true;
  const size_t lead = static_cast<size_t>(half_ - 1);
  for (size_t k = 0; k < lead; ++k) {
    const size_t mirror = lead + (lead - k);
    history_[k] = mirror < history_.size() ? history_[mirror] : 0.0f;
  }
}

void Resampler::Finish(std::vector<float>* output) {
  if (passThrough_) return;
  const int64_t total = (inputCount_ * phases_ + step_ - 1) / step_;
  Prime();
  for (int64_t i = 0; i < taps_; ++i) {
    const int64_t mirror = inputCount_ - 1 - i;
    history_.push_back(mirror >= historyStart_ && mirror >= 0
                           ? history_[static_cast<size_t>(mirror - historyStart_)]
                           : 0.0f);
  }
  Produce(total, output);
}

void Resampler::Produce(int64_t limit, std::vector<float>* output) {
  const int64_t end = historyStart_ + static_cast<int64_t>(history_.size());
  while (produced_ < limit) {
    const int64_t position = produced_ * step_;
    const int64_t base = position / phases_;
    const int64_t first = base - (half_ - 1);
    if (first + taps_ > end) break;
    const int64_t row = position % phases_ * tableRows_ / phases_;
    const float* c = &table_[static_cast<size_t>(row * taps_)];
    const float* x = &history_[static_cast<size_t>(first - historyStart_)];
    // Four running sums let the compiler keep them in one vector register.
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (int j = 0; j < taps_; j += 4) {
      a0 += c[j] * x[j];
      a1 += c[j + 1] * x[j + 1];
      a2 += c[j + 2] * x[j + 2];
      a3 += c[j + 3] * x[j + 3];
    }
    output->push_back((a0 + a1) + (a2 + a3));
    ++produced_;
  }
  // What no later output reaches is dropped.
  const int64_t keepFrom = produced_ * step_ / phases_ - (half_ - 1);
  if (keepFrom > historyStart_) {
    const int64_t drop = std::min<int64_t>(keepFrom - historyStart_, end - historyStart_);
    history_.erase(history_.begin(), history_.begin() + drop);
    historyStart_ += drop;
  }
}

bool MonoConverter::Take(const int16_t* samples, size_t frames, uint32_t channels, uint32_t rate,
                         std::string* pcm, uint64_t maxBytes) {
  if (channels == 0 || frames == 0) return true;
  if (channels == 1 && rate == 44100 && !resampler_) {
    const size_t bytes = frames * 2;
    if (pcm->size() + bytes > maxBytes) return false;
    pcm->append(reinterpret_cast<const char*>(samples), bytes);
    return true;
  }
  if (rate != rate_) {
    // A stream whose rate changes midway: what the old rate still holds comes first.
    if (!Finish(pcm, maxBytes)) return false;
    rate_ = rate;
    resampler_ = std::make_unique<Resampler>(rate, 44100);
  }
  mono_.resize(frames);
  const float scale = 1.0f / (32768.0f * static_cast<float>(channels));
  for (size_t i = 0; i < frames; ++i) {
    int32_t sum = 0;
    for (uint32_t ch = 0; ch < channels; ++ch) sum += samples[i * channels + ch];
    mono_[i] = static_cast<float>(sum) * scale;
  }
  out_.clear();
  resampler_->Push(mono_.data(), frames, &out_);
  return Append(out_, pcm, maxBytes);
}

bool MonoConverter::Finish(std::string* pcm, uint64_t maxBytes) {
  if (!resampler_) return true;
  out_.clear();
  resampler_->Finish(&out_);
  resampler_.reset();
  rate_ = 0;
  return Append(out_, pcm, maxBytes);
}

bool MonoConverter::Append(const std::vector<float>& samples, std::string* pcm, uint64_t maxBytes) {
  const size_t before = pcm->size();
  if (before + samples.size() * 2 > maxBytes) return false;
  pcm->resize(before + samples.size() * 2);
  char* out = pcm->data() + before;
  for (float s : samples) {
    const long v = std::clamp<long>(std::lrint(s * 32768.0f), -32768, 32767);
    out[0] = static_cast<char>(v & 0xFF);
    out[1] = static_cast<char>((v >> 8) & 0xFF);
    out += 2;
  }
  return true;
}

}  // namespace media
