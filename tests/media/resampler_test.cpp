// The resampler against FFmpeg's libswresample on the same input.
#include "media/resampler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>

using namespace media;

namespace {

// Written out in full to avoid relying on M_PI.
constexpr double kPi = 3.14159265358979323846;

// Interleaved 16-bit test signals.
std::vector<int16_t> Tone(double hz, uint32_t rate, double seconds, uint32_t channels) {
  // Each frame has the same sample in every channel at amplitude 16000; the frame count rate *
  // seconds is truncated.
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds) * channels);
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t frame = i / channels;
    s[i] = static_cast<int16_t>(std::lrint(16000 * std::sin(2 * kPi * hz * frame / rate)));
  }
  return s;
}

// A sweep from `from` to `to` Hz; the right channel lags the left a little.
std::vector<int16_t> Chirp(double from, double to, uint32_t rate, double seconds,
                           uint32_t channels) {
  // The phase is the integral of a frequency rising linearly from `from` to `to`; each channel
  // starts 0.3 ms later than the one before, so stereo channels differ.
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> s(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      const double t = static_cast<double>(f) / rate + ch * 0.0003;
      const double phase = 2 * kPi * (from * t + (to - from) * t * t / (2 * seconds));
      s[f * channels + ch] = static_cast<int16_t>(std::lrint(12000 * std::sin(phase)));
    }
  }
  return s;
}

// Reads the output as native-endian 16-bit samples; an odd trailing byte is dropped.
std::vector<int16_t> FromBytes(const std::string& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

// Ours, fed in uneven pieces.
std::vector<int16_t> Ours(const std::vector<int16_t>& in, uint32_t channels, uint32_t rate) {
  // Piece sizes follow piece * 3 % 4099 + 1 (1, 4, 13, 40, 121, 364, 1093, 3280, 1643...), so
  // chunk boundaries fall all over the signal; UINT64_MAX puts no cap on the output.
  MonoConverter converter;
  std::string pcm;
  const size_t frames = in.size() / channels;
  size_t at = 0;
  for (size_t piece = 1; at < frames; piece = piece * 3 % 4099 + 1) {
    const size_t n = std::min(piece, frames - at);
    EXPECT_TRUE(converter.Take(&in[at * channels], n, channels, rate, &pcm, UINT64_MAX));
    at += n;
  }
  EXPECT_TRUE(converter.Finish(&pcm, UINT64_MAX));
  return FromBytes(pcm);
}

std::vector<int16_t> Swr(const std::vector<int16_t>& in, uint32_t channels, uint32_t rate) {
  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, static_cast<int>(channels));
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* swr = nullptr;
  // The reference converts to mono 16-bit at 44100 Hz, the same target as MonoConverter.
  swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 44100, &inLayout, AV_SAMPLE_FMT_S16,
                      static_cast<int>(rate), 0, nullptr);
  EXPECT_EQ(swr_init(swr), 0);
  const int frames = static_cast<int>(in.size() / channels);
  // 64 spare samples cover what the flush may add beyond the estimate.
  std::vector<int16_t> out(static_cast<size_t>(swr_get_out_samples(swr, frames)) + 64);
  uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* i = reinterpret_cast<const uint8_t*>(in.data());
  int got = swr_convert(swr, &o, static_cast<int>(out.size()), &i, frames);
  // Output is mono 16-bit, so got samples are got * 2 bytes.
  o += got * 2;
  // Null input flushes the samples the resampler still holds.
  got += swr_convert(swr, &o, static_cast<int>(out.size()) - got, nullptr, 0);
  out.resize(static_cast<size_t>(got));
  swr_free(&swr);
  return out;
}

// Signal power over the power of the difference, in dB, over the common length.
double Sdr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double d = static_cast<double>(reference[i]) - test[i];
    noise += d * d;
  }
  // Identical signals have zero noise; 200 dB stands in for the infinite ratio.
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

}  // namespace

TEST(Resampler, MatchesLibswresample) {
  struct Case {
    const char* name;
    std::vector<int16_t> input;
    uint32_t channels, rate;
  };
  const Case cases[] = {
      {"48 kHz tone", Tone(1000, 48000, 3, 1), 1, 48000},
      {"48 kHz stereo tone", Tone(440, 48000, 2, 2), 2, 48000},
      {"44.1 kHz stereo chirp", Chirp(20, 18000, 44100, 3, 2), 2, 44100},
      {"48 kHz stereo chirp", Chirp(20, 17000, 48000, 3, 2), 2, 48000},
      {"22.05 kHz chirp", Chirp(20, 7700, 22050, 2, 1), 1, 22050},
      {"32 kHz stereo chirp", Chirp(20, 11000, 32000, 2, 2), 2, 32000},
      {"96 kHz tone", Tone(5000, 96000, 1, 1), 1, 96000},
      {"an odd rate", Tone(700, 44099, 1, 1), 1, 44099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ours = Ours(c.input, c.channels, c.rate);
    const auto theirs = Swr(c.input, c.channels, c.rate);
    // Lengths may differ by at most one sample, and the difference must sit 60 dB below the
    // reference.
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(theirs.size()), 1.0);
    EXPECT_GE(Sdr(theirs, ours), 60.0);
  }
}

TEST(Resampler, ImagesAndSilence) {
  // A 30 kHz tone in a 96 kHz source is above the new Nyquist frequency: it must go.
  const auto ours = Ours(Tone(30000, 96000, 1, 1), 1, 96000);
  double power = 0;
  // 1000 samples are skipped at each end to leave out filter edges; the mean power is set against
  // a full 16000-amplitude sine (16000² / 2), and 1e-30 keeps log10 finite when nothing is left.
  for (size_t i = 1000; i < ours.size() - 1000; ++i) power += double(ours[i]) * ours[i];
  EXPECT_LT(10 * std::log10(power / (ours.size() - 2000) / (16000.0 * 16000 / 2) + 1e-30), -60);

  const auto silence = Ours(std::vector<int16_t>(48000, 0), 1, 48000);
  // One second at 48 kHz must give exactly 44100 zero samples.
  EXPECT_EQ(silence, std::vector<int16_t>(44100, 0));
  // A full-scale constant stays in range, its edges included.
  const auto full = Ours(std::vector<int16_t>(4800, -32768), 1, 48000);
  // 4800 samples at 48 kHz give 4410 at 44.1 kHz, each at most 8 above -32768.
  ASSERT_EQ(full.size(), 4410u);
  for (size_t i = 0; i < full.size(); ++i) ASSERT_LE(full[i], -32760) << i;
}

TEST(Resampler, MonoAt44100PassesUnchangedAndLimitsHold) {
  const auto tone = Tone(440, 44100, 1, 1);
  // Mono input at 44100 Hz must come out sample for sample.
  EXPECT_EQ(Ours(tone, 1, 44100), tone);
  MonoConverter converter;
  std::string pcm;
  // The last argument caps the output bytes: 100 samples fill exactly 200 bytes, one more is
  // refused, and the output stays at 200 bytes.
  EXPECT_TRUE(converter.Take(tone.data(), 100, 1, 44100, &pcm, 200));
  EXPECT_FALSE(converter.Take(tone.data(), 1, 1, 44100, &pcm, 200));
  EXPECT_EQ(pcm.size(), 200u);
}
