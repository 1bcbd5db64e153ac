// The install progress line of a product row: percentage, speed, elapsed and remaining time
// ("42% | 7 MB/s | 01:05 / ~02:30"; "3% | 480 KB/s | …" below 1 MB/s).
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/messages.h"

namespace packages {

struct ProgressMeter {
  using Clock = std::chrono::steady_clock;

  ProgressMeter(platform::WindowId window, uint32_t product, Clock::time_point start)
      : window(window), product(product), start(start) {}

  platform::WindowId window;
  uint32_t product;
  Clock::time_point start;
  // Bytes done at each report of the last few seconds (and the one before them): the speed
  // is bytes over that time, so reports that come in bursts weigh by their bytes, not by
  // their number.
  std::deque<std::pair<Clock::time_point, uint64_t>> samples;
};

// The span the speed is measured over, and the least of it that makes a speed known.
inline constexpr std::chrono::milliseconds kSpeedWindow{3000};
inline constexpr std::chrono::milliseconds kSpeedKnownAfter{1000};

// Updates the meter with a download report taken at `now` and returns the line. Of the
// `done` bytes, `resumed` were there before this install began: they count for the
// percentage, not for the speed or the time left. Until a second of this download has
// passed, speed and time left are "--".
std::string ProgressLine(ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                         uint64_t resumed, ProgressMeter::Clock::time_point now);

}  // namespace packages
