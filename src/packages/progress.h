// The install progress line of a product row: percentage, speed, elapsed and remaining time
// ("42% | 7 MB/s | 01:05 / ~02:30"; "3% | 480 KB/s | …" below 1 MB/s).
#pragma once
#include <atomic>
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
  // Set when a connection was cut and is being resumed (SpeedStartsOver).
  std::atomic<bool> startOver{false};
};

// A cut connection is being resumed: from its next report on, the speed and the time left
// are measured from the bytes after the resume, the pause left out (it would make the time
// left look far longer than it is for as long as the pause stays in the measured span).
inline void SpeedStartsOver(ProgressMeter& meter) { meter.startOver = true; }

// The span the speed is measured over, and the least of it that makes a speed known.
inline constexpr std::chrono::milliseconds kSpeedWindow{3000};
inline constexpr std::chrono::milliseconds kSpeedKnownAfter{1000};

// Updates the meter with a download report taken at `now` and returns the line. Of the
// `done` bytes, `resumed` were there before this install began: they count for the
// percentage, not for the speed or the time left. Until a second of this download has
// passed, speed and time left are "--"; a first report that comes more than a second after
// `meter.start` marks when the bytes began (the wait for the first reply is no speed).
std::string ProgressLine(ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                         uint64_t resumed, ProgressMeter::Clock::time_point now);

}  // namespace packages
