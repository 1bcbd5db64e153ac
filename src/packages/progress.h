// The install progress line of a product row: percentage, smoothed speed, elapsed and
// remaining time ("42% | 7 MB/s | 01:05 / ~02:30").
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/messages.h"

namespace packages {

struct ProgressMeter {
  using Clock = std::chrono::steady_clock;

  ProgressMeter(platform::WindowId window, uint32_t product, Clock::time_point start)
      : window(window), product(product), start(start), lastSample(start) {}

  platform::WindowId window;
  uint32_t product;
  Clock::time_point start;
  Clock::time_point lastSample;
  uint64_t lastSampleBytes = 0;
  double speed = 0;  // MB/s, smoothed
};

// Updates the meter with a download report taken at `now` and returns the line. Of the
// `done` bytes, `resumed` were there before this install began: they count for the
// percentage, not for the speed or the time left.
std::string ProgressLine(ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                         uint64_t resumed, ProgressMeter::Clock::time_point now);

}  // namespace packages
