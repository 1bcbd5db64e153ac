/*
 * Builds a JSON waveform summary: 60 frames a second, each of 48 bins holding a sample-peak value
 * from 128 to 255. WaveformJson does it from samples already in memory; WaveformBuilder does it
 * from pieces and keeps only the samples from the first unwritten frame on. Both paths use
 * AppendFrames and Assemble, so the two give the same text for the same samples.
 */
#include "media/waveform.h"

#include <algorithm>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/audio_files.h"
#include "platform/fs.h"

namespace media {

namespace {

constexpr int kBins = 48;

void AppendJsonString(const std::string& text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      *out += "\\u00";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

int32_t BinPeakReference(const int16_t* samples, size_t count) {
  int32_t peak = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t value = samples[i] < 0 ? -static_cast<int32_t>(samples[i]) : samples[i];
    peak = std::max(peak, value);
  }
  return peak;
}

int32_t BinPeak(const int16_t* samples, size_t count) {
  // The largest magnitude is the larger of the maximum and minus the minimum; both fit in
  // 16 bits while they are searched, and -(-32768) only appears once widened.
  int16_t high = 0;
  int16_t low = 0;
  size_t i = 0;
#if defined(__SSE2__)
  __m128i highs = _mm_setzero_si128();
  __m128i lows = _mm_setzero_si128();
  // Eight samples per step. The lanes start at 0, so an empty or all-positive run leaves low at 0.
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    highs = _mm_max_epi16(highs, v);
    lows = _mm_min_epi16(lows, v);
  }
  // The eight lanes are folded into the scalars, which the tail loop below then goes on to update.
  alignas(16) int16_t h[8];
  alignas(16) int16_t l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
  for (int k = 0; k < 8; ++k) {
    high = std::max(high, h[k]);
    low = std::min(low, l[k]);
  }
#endif
  for (; i < count; ++i) {
    high = std::max(high, samples[i]);
    low = std::min(low, samples[i]);
  }
  return std::max<int32_t>(high, -static_cast<int32_t>(low));
}

namespace {

// Appends frames [first, last) as text, each after a comma but the very first. `base`
// holds the samples from index `baseIndex` up to `available`.
void AppendFrames(const int16_t* base, uint64_t baseIndex, uint64_t available, double spf,
                  uint64_t first, uint64_t last, std::string* out) {
  char number[8];
  for (uint64_t f = first; f < last; ++f) {
    // Frame edges are truncated multiples of spf: at 44100 Hz spf is 735, so frame 2 covers
    // samples [1470, 2205).
    const uint64_t start = static_cast<uint64_t>(f * spf);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>((f + 1) * spf), available);
    const uint64_t length = end - start;
    // No comma only before frame 0, so frames written across several builder calls join into one
    // list.
    if (f > 0) out->push_back(',');
    out->push_back('[');
    for (int b = 0; b < kBins; ++b) {
      // Integer division splits the frame evenly: with length 735, bin 0 is [1470, 1485) and bin 1
      // is [1485, 1500).
      const uint64_t from = start + b * length / kBins;
      const uint64_t to = std::min(start + (b + 1) * length / kBins, end);
      const int32_t peak = to > from ? BinPeak(base + (from - baseIndex), to - from) : 0;
      // A peak of 0 maps to 128 and 32767 maps to 255; 32768 also gives 255, and the min caps it
      // there.
      const int value = std::min(255, 128 + peak * 127 / 32767);
      const int digits = std::snprintf(number, sizeof number, "%d", value);
      out->append(number, static_cast<size_t>(digits));
      if (b + 1 < kBins) out->push_back(',');
    }
    out->push_back(']');
  }
}

// Frames of whole 60ths of a second: `count` samples hold this many.
uint64_t FrameCount(uint64_t count, double spf) {
  // A trailing partial frame is dropped, and a rate of 0 (spf 0) gives no frames.
  return spf > 0 ? static_cast<uint64_t>(count / spf) : 0;
}

std::string Assemble(const std::string& title, uint64_t count, uint32_t rate,
                     const std::string& frames) {
  // Whole seconds, truncated; a rate of 0 gives 0.
  const uint64_t duration = rate > 0 ? static_cast<uint64_t>(static_cast<double>(count) / rate) : 0;
  std::string out = "{\"title\":\"";
  AppendJsonString(title, &out);
  out += "\",\"duration\":" + std::to_string(duration) + ",\"frames\":[";
  out.reserve(out.size() + frames.size() + 2);
  out += frames;
  out += "]}";
  return out;
}

}  // namespace

std::string WaveformJson(const std::vector<int16_t>& samples, uint32_t rate,
                         const std::string& title) {
  return WaveformJson(samples.data(), samples.size(), rate, title);
}

std::string WaveformJson(const int16_t* samples, size_t count, uint32_t rate,
                         const std::string& title) {
  const double spf = rate / 60.0;
  const uint64_t frames = FrameCount(count, spf);
  std::string text;
  // At most three digits and a comma per bin, plus brackets and a comma per frame.
  text.reserve(frames * (kBins * 4 + 3));
  AppendFrames(samples, 0, count, spf, 0, frames, &text);
  return Assemble(title, count, rate, text);
}

WaveformBuilder::WaveformBuilder(uint32_t rate) : rate_(rate), spf_(rate / 60.0) {}

void WaveformBuilder::Add(const int16_t* samples, size_t count) {
  pending_.insert(pending_.end(), samples, samples + count);
  count_ += count;
  // A frame is written once a whole frame more has come: only the total count settles
  // whether the last one counts.
  const uint64_t frames = FrameCount(count_, spf_);
  // Example at spf 735: after 2000 samples there are 2 frames, so frame 0 is written and frame_
  // becomes 1.
  if (frames < frame_ + 2) return;
  AppendFrames(pending_.data(), pendingStart_, count_, spf_, frame_, frames - 1, &frames_);
  frame_ = frames - 1;
  // The same truncation as AppendFrames' frame start, so base + (from - pendingStart_) stays
  // inside pending_.
  const uint64_t keepFrom = static_cast<uint64_t>(frame_ * spf_);
  pending_.erase(pending_.begin(),
                 pending_.begin() + static_cast<ptrdiff_t>(keepFrom - pendingStart_));
  pendingStart_ = keepFrom;
}

std::string WaveformBuilder::Finish(const std::string& title) {
  const uint64_t frames = FrameCount(count_, spf_);
  // A second Finish writes no frames again but returns the same text.
  if (frames > frame_) {
    AppendFrames(pending_.data(), pendingStart_, count_, spf_, frame_, frames, &frames_);
  }
  frame_ = frames;
  return Assemble(title, count_, rate_, frames_);
}

bool WriteWaveformJson(const std::string& wavPath, const std::string& title,
                       const std::string& outputPath) {
  std::vector<int16_t> samples;
  uint32_t rate = 0;
  if (!ReadWavSamples(wavPath, &samples, &rate)) return false;
  // The whole WAV is held in memory; the result is false when reading or replacing the file fails.
  return platform::ReplaceFileBytes(outputPath, WaveformJson(samples, rate, title)).ok();
}

}  // namespace media
