#include "packages/progress.h"

#include <cstdio>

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
  const double elapsed = SecondsBetween(meter.start, now);
  // Bytes from before this install are no download speed; a download that starts over
  // from zero starts the sampling over too.
  if (done < meter.lastSampleBytes) {
    meter.lastSampleBytes = done;
    meter.lastSample = now;
  } else if (meter.lastSampleBytes < resumed) {
    meter.lastSampleBytes = resumed;  // there at the start
  }
  const double sinceLast = SecondsBetween(meter.lastSample, now);
  const uint64_t delta = done > meter.lastSampleBytes ? done - meter.lastSampleBytes : 0;
  if (sinceLast > 0.05) {
    const double instant = delta / kMegabyte / sinceLast;
    // A sample without progress stays open, so the next one spans the longer interval.
    if (instant > 0) {
      meter.speed = meter.speed > 0 ? 0.75 * meter.speed + 0.25 * instant : instant;
      meter.lastSample = now;
      meter.lastSampleBytes = done;
    }
  }
  const double doneMB = done / kMegabyte;
  const double totalMB = total / kMegabyte;
  const double thisRunMB = done > resumed ? (done - resumed) / kMegabyte : 0;
  const double average = elapsed > 0.1 ? thisRunMB / elapsed : 0;
  const double rate = meter.speed > 0 ? meter.speed : average;
  // More bytes than announced leave nothing to wait for, never a negative time.
  const double remaining = rate > 0.1 && totalMB > doneMB ? (totalMB - doneMB) / rate : 0;
  return std::to_string(percent) + "% | " + std::to_string(static_cast<long long>(rate + 0.5)) +
         " MB/s | " + MinutesSeconds(elapsed) + " / ~" + MinutesSeconds(remaining);
}

}  // namespace packages
