#include "packages/progress.h"

#include <algorithm>

namespace packages {

namespace {

constexpr double kMegabyte = 1048576.0;

double SecondsBetween(ProgressMeter::Clock::time_point from, ProgressMeter::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count() / 1000.0;
}

std::string TwoDigits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string MinutesSeconds(double seconds) {
  const long long whole = static_cast<long long>(seconds);
  return TwoDigits(whole / 60) + ":" + TwoDigits(whole % 60);
}

}  // namespace

std::string ProgressLine(ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                         uint64_t resumed, ProgressMeter::Clock::time_point now) {
  auto& samples = meter.samples;
  // The download began with the bytes from before this install, when the install began:
  // unless its first report came later than reports come while bytes flow (a slow first
  // request, a plan made first), when the bytes began only just before it. One that starts
  // over from zero starts the measuring over too.
  if (samples.empty()) {
    const bool late = now - meter.start > kSpeedKnownAfter;
    samples.emplace_back(late ? now : meter.start, late ? done : std::min(resumed, done));
  }
  if (done < samples.back().second || meter.startOver.exchange(false)) samples.clear();
  samples.emplace_back(now, done);
  // The oldest sample kept is the last one at or before the window's start.
  while (samples.size() > 2 && samples[1].first <= now - kSpeedWindow) samples.pop_front();

  const double elapsed = SecondsBetween(meter.start, now);
  const double span = SecondsBetween(samples.front().first, now);
  std::string line = std::to_string(percent) + "% | ";
  if (span * 1000 < kSpeedKnownAfter.count()) {
    return line + "-- MB/s | " + MinutesSeconds(elapsed) + " / ~--:--";
  }
  const double rate = (done - samples.front().second) / kMegabyte / span;  // MB/s
  if (rate >= 1) {
    line += std::to_string(static_cast<long long>(rate + 0.5)) + " MB/s";
  } else {
    line += std::to_string(static_cast<long long>(rate * 1024 + 0.5)) + " KB/s";
  }
  line += " | " + MinutesSeconds(elapsed) + " / ~";
  // More bytes than announced leave nothing to wait for, never a negative time; a stalled
  // download has no time left to tell.
  if (done >= total) return line + MinutesSeconds(0);
  if (rate <= 0) return line + "--:--";
  return line + MinutesSeconds((total - done) / kMegabyte / rate);
}

}  // namespace packages
