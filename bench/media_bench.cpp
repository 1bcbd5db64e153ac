// Timings of the custom media work, one mode per run:
//   media_bench waveform WAV          read + summary, against just reading the file
//   media_bench convert MP3 OUT       ConvertToWav once
//   media_bench pipeline COMMUNITY MP3...   ApplyCustomMedia over the tracks
//   media_bench idle                  the process alone, for its memory
// Prints "key=value" pairs, peak_rss_kib among them.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/state.h"
#include "media/audio_files.h"
#include "media/media_list.h"
#include "media/pipeline.h"
#include "media/waveform.h"
#include "platform/fs.h"

using namespace core;
using namespace media;

namespace {

// Wall time since start on the steady clock, so a change to the system clock during a run cannot
// skew the figures.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ru_maxrss is the process's high-water resident size, in kilobytes on Linux, not its current
// size, so a reading includes everything the process did before it; the idle mode gives the
// baseline to subtract.
long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Three separately timed stages: a plain byte read as the baseline, the decode into 16-bit
  // samples, then the JSON summary. Read failures are not checked, so a missing file just prints
  // zero sizes.
  if (mode == "waveform" && argc == 3) {
    auto start = std::chrono::steady_clock::now();
    std::string bytes;
    platform::ReadFileBytes(argv[2], &bytes);
    const double read = Seconds(start);
    start = std::chrono::steady_clock::now();
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    ReadWavSamples(argv[2], &samples, &rate);
    const double readSamples = Seconds(start);
    start = std::chrono::steady_clock::now();
    const std::string json = WaveformJson(samples, rate, "bench");
    const double summary = Seconds(start);
    std::printf("read=%.4f read_samples=%.4f summary=%.4f samples=%zu bytes=%zu json=%zu\n", read,
                readSamples, summary, samples.size(), bytes.size(), json.size());
    return 0;
  }
  if (mode == "convert" && argc == 4) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ConvertToWav(argv[2], argv[3]);
    std::printf("ok=%d seconds=%.3f peak_rss_kib=%ld\n", ok, Seconds(start), PeakKib());
    return ok ? 0 : 1;
  }
  if (mode == "pipeline" && argc >= 4) {
    std::vector<CustomMediaEntry> tracks;
    // argv[2] is the Community folder, so the tracks start at argv[3]; each track's title is taken
    // from its path.
    for (int i = 3; i < argc; ++i) tracks.push_back({argv[i], TitleFromPath(argv[i])});
    // The list is set before the clock starts, so only ApplyCustomMedia is timed; its progress
    // lines are discarded.
    ReplaceCustomMedia(tracks);
    const auto start = std::chrono::steady_clock::now();
    const std::string result = ApplyCustomMedia(argv[2], [](const std::string&) {});
    std::printf("result=%s seconds=%.3f peak_rss_kib=%ld\n", result.empty() ? "ok" : result.c_str(),
                Seconds(start), PeakKib());
    return result.empty() ? 0 : 1;
  }
  if (mode == "idle") {
    std::printf("peak_rss_kib=%ld\n", PeakKib());
    return 0;
  }
  // Reached by an unknown mode or by a known mode with the wrong argument count; exit code 2, as
  // the other benches use for usage errors.
  std::fprintf(stderr, "usage: see the comment at the top of media_bench.cpp\n");
  return 2;
}
