// Throughput of the mix-down and resampler that convert what a decoder delivers in the
// source's own format: 48 kHz stereo to 44.1 kHz mono, as times real time.
//   resample_bench [SECONDS=120] [ROUNDS=5]
// Built natively and for Windows (run under Wine), so both figures can be compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/resampler.h"

using namespace media;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Music-like input: a few tones under noise, from a fixed seed.
  const size_t frames = static_cast<size_t>(seconds) * 48000;
  std::vector<int16_t> input(frames * 2);
  uint32_t seed = 12345;
  for (size_t i = 0; i < frames; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 20) - 2048;
      const int tone = static_cast<int>(8000 * ((i * (ch ? 7 : 5) / 11) % 97) / 97) - 4000;
      input[i * 2 + ch] = static_cast<int16_t>(noise + tone);
    }
  }
  std::vector<double> factors;
  size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string pcm;
    pcm.reserve(static_cast<size_t>(seconds) * 88200 + 88200);
    MonoConverter converter;
    const auto start = std::chrono::steady_clock::now();
    // Pieces of the size a decoder hands over.
    for (size_t at = 0; at < frames; at += 1152) {
      const size_t n = std::min<size_t>(1152, frames - at);
      converter.Take(&input[at * 2], n, 2, 48000, &pcm, UINT64_MAX);
    }
    converter.Finish(&pcm, UINT64_MAX);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    factors.push_back(seconds / elapsed);
    bytes = pcm.size();
    std::printf("round %d: %.3f s for %d s of audio: %.0fx real time\n", round + 1, elapsed,
                seconds, seconds / elapsed);
  }
  std::sort(factors.begin(), factors.end());
  std::printf("median=%.0f output_bytes=%zu\n", factors[factors.size() / 2], bytes);
  return 0;
}
