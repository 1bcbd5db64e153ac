#include "packages/progress.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/account.h"

using namespace core;
using namespace net;
using namespace packages;

namespace {

using Clock = ProgressMeter::Clock;
constexpr uint64_t kMB = 1048576;

Clock::time_point At(double seconds, Clock::time_point base) {
  return base + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

}  // namespace

TEST(ProgressText, PercentSpeedElapsedAndRemaining) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* name;
    int percent;
    uint64_t done;
    uint64_t total;
    double at;
    const char* line;
  };
  const Case cases[] = {
      {"the start", 0, 0, 100 * kMB, 0, "0% | 0 MB/s | 00:00 / ~00:00"},
      {"the worked example", 42, 455 * kMB, 1505 * kMB, 65, "42% | 7 MB/s | 01:05 / ~02:30"},
      {"an hour and more", 99, 3725 * kMB, 3726 * kMB, 3725, "99% | 1 MB/s | 62:05 / ~00:01"},
      {"more bytes than announced", 100, 110 * kMB, 100 * kMB, 10,
       "100% | 11 MB/s | 00:10 / ~00:00"},
  };
  for (const Case& c : cases) {
    ProgressMeter meter(nullptr, 0, t0);
    EXPECT_EQ(ProgressLine(meter, c.percent, c.done, c.total, 0, At(c.at, t0)), c.line) << c.name;
  }
}

TEST(ProgressText, SpeedIsSmoothedAndIdleSamplesStayOpen) {
  const Clock::time_point t0 = Clock::now();
  ProgressMeter meter(nullptr, 1, t0);
  ProgressLine(meter, 10, 10 * kMB, 100 * kMB, 0, At(1, t0));  // 10 MB/s
  EXPECT_DOUBLE_EQ(meter.speed, 10);
  ProgressLine(meter, 30, 30 * kMB, 100 * kMB, 0, At(2, t0));  // 20 MB/s instant
  EXPECT_DOUBLE_EQ(meter.speed, 12.5);
  // No new bytes: the sample stays open, the speed unchanged.
  ProgressLine(meter, 30, 30 * kMB, 100 * kMB, 0, At(3, t0));
  EXPECT_DOUBLE_EQ(meter.speed, 12.5);
  // The next sample spans both seconds: 10 MB in 2 s.
  ProgressLine(meter, 40, 40 * kMB, 100 * kMB, 0, At(4, t0));
  EXPECT_DOUBLE_EQ(meter.speed, 0.75 * 12.5 + 0.25 * 5);
  // Reports closer than 50 ms do not move the speed.
  ProgressLine(meter, 41, 41 * kMB, 100 * kMB, 0, At(4.02, t0));
  EXPECT_DOUBLE_EQ(meter.speed, 0.75 * 12.5 + 0.25 * 5);
}

TEST(ProgressText, BytesFromBeforeCountForThePercentOnly) {
  const Clock::time_point t0 = Clock::now();
  // 60 of 100 MB were on disk; 10 more in 2 s: 5 MB/s, 30 MB left: 6 s.
  ProgressMeter meter(nullptr, 0, t0);
  EXPECT_EQ(ProgressLine(meter, 70, 70 * kMB, 100 * kMB, 60 * kMB, At(2, t0)),
            "70% | 5 MB/s | 00:02 / ~00:06");
  // The file changed and the download starts over: the old bytes are no speed either.
  EXPECT_EQ(ProgressLine(meter, 10, 10 * kMB, 100 * kMB, 0, At(3, t0)),
            "10% | 5 MB/s | 00:03 / ~00:18");
  ProgressLine(meter, 30, 30 * kMB, 100 * kMB, 0, At(4, t0));
  EXPECT_DOUBLE_EQ(meter.speed, 0.75 * 5 + 0.25 * 20);
}
