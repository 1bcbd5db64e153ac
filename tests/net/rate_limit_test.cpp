// The download limit's budget, on a clock of the test's own: what each piece waits for.
#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "net/stop.h"

using namespace net;
using Clock = RateLimiter::Clock;

namespace {

// A clock that moves only when the limiter waits (the transfer itself takes no time), or
// when the test lets time pass.
struct FakeTime {
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  std::vector<double> waits;  // seconds, one per wait
  RateLimiter Limiter() {
    return RateLimiter([this] { return now; },
                       [this](Clock::time_point until) {
                         waits.push_back(std::chrono::duration<double>(until - now).count());
                         now = until;
                       });
  }
  double Elapsed(Clock::time_point since) const {
    return std::chrono::duration<double>(now - since).count();
  }
};

}  // namespace

TEST(RateLimiter, HoldsTheLimitForAllDownloadsTogether) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::vector<size_t> pieces;
    double seconds;  // the clock when the last piece may go on
  };
  const Case cases[] = {
      // 10 x 100 KB at 1000 KB/s: a second, from the first byte on.
      {"steady", 1000000, std::vector<size_t>(10, 100000), 1.0},
      // Four requests' pieces interleaved draw on one budget: 40 x 50 KB at 500 KB/s.
      {"four requests at once", 500000, std::vector<size_t>(40, 50000), 4.0},
      {"no limit", 0, std::vector<size_t>(10, 1000000), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    RateLimiter limiter = time.Limiter();
    limiter.SetLimit(c.limit);
    const Clock::time_point start = time.now;
    for (const size_t piece : c.pieces) limiter.Take(piece);
    EXPECT_NEAR(time.Elapsed(start), c.seconds, 1e-6);
  }
}

TEST(RateLimiter, AChangeHoldsFromTheNextPieceAndAPauseSavesNothingUp) {
  FakeTime time;
  RateLimiter limiter = time.Limiter();
  limiter.SetLimit(1000000);
  for (int i = 0; i < 4; ++i) limiter.Take(250000);  // 1 s of budget
  Clock::time_point mark = time.now;
  limiter.SetLimit(100000);  // lowered to 100 KB/s
  limiter.Take(100000);
  EXPECT_NEAR(time.Elapsed(mark), 1.0, 1e-6);
  limiter.SetLimit(0);
  mark = time.now;
  limiter.Take(10000000);
  EXPECT_EQ(time.now, mark) << "no limit: no wait";

  // A minute without a byte earns nothing: the first piece after it is paced.
  limiter.SetLimit(1000000);
  time.now += std::chrono::minutes(1);
  mark = time.now;
  limiter.Take(250000);
  EXPECT_NEAR(time.Elapsed(mark), 0.25, 1e-6);
  limiter.Take(500000);
  EXPECT_NEAR(time.Elapsed(mark), 0.75, 1e-6);

  // A gap shorter than a tenth of a second keeps what it did not use, and no more.
  time.now += std::chrono::milliseconds(80);
  mark = time.now;
  limiter.Take(80000);
  EXPECT_EQ(time.now, mark) << "paid by the 80 ms nothing arrived";
  limiter.Take(100000);
  EXPECT_NEAR(time.Elapsed(mark), 0.1, 1e-6);
}

// Every second of a paced transfer stays within a tenth of the limit, from its first byte.
TEST(RateLimiter, NoSecondGoesMoreThanATenthOver) {
  FakeTime time;
  RateLimiter limiter = time.Limiter();
  limiter.SetLimit(1000000);
  const Clock::time_point start = time.now;
  // When each piece went on, and the bytes so far; the transfer's start among them.
  std::vector<std::pair<double, uint64_t>> taken = {{0.0, 0}};
  uint64_t bytes = 0;
  for (int i = 0; i < 300; ++i) {
    // The network's own rhythm: a stall now and then, then what queued behind it.
    if (i % 37 == 0) time.now += std::chrono::milliseconds(90);
    limiter.Take(16384);
    bytes += 16384;
    taken.emplace_back(time.Elapsed(start), bytes);
  }
  for (size_t i = 0; i < taken.size(); ++i) {
    for (size_t j = i + 1; j < taken.size() && taken[j].first <= taken[i].first + 1.0; ++j) {
      EXPECT_LE(taken[j].second - taken[i].second, 1100000u) << "from " << taken[i].first << " s";
    }
  }
}

// A Pause ends the limit's wait at once: a small limit would otherwise hold the download
// asleep for a minute after each piece.
TEST(RateLimiter, APauseEndsTheWait) {
  RateLimiter limiter;
  limiter.SetLimit(1000);  // 1 KB/s: 64 KB pays for a minute
  std::atomic<bool> paused{false};
  const StopScope scope(&paused);
  std::thread pause([&paused] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    paused = true;
  });
  const auto started = Clock::now();
  limiter.Take(65536);
  pause.join();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << "woken by the Pause";
  EXPECT_TRUE(paused);
}

TEST(DownloadLimitChoices, CycleThroughTheOffersAndSayWhatHolds) {
  EXPECT_EQ(DownloadLimitBytesPerSecond(1024), 1048576u) << "1 MB/s as the row counts it";
  struct Case {
    uint32_t current;
    uint32_t next;
    const char* text;
  };
  const Case cases[] = {
      {0, 1024, "Download limit: none"},
      {1024, 2048, "Download limit: 1 MB/s"},
      {2048, 5120, "Download limit: 2 MB/s"},
      {5120, 10240, "Download limit: 5 MB/s"},
      {10240, 20480, "Download limit: 10 MB/s"},
      {20480, 0, "Download limit: 20 MB/s"},
      // From the settings file; a KB is 1,024 bytes, as on the row.
      {500, 1024, "Download limit: 500 KB/s"},
      {1000, 1024, "Download limit: 1000 KB/s"},
      {1536, 2048, "Download limit: 1.5 MB/s"},
      {51200, 0, "Download limit: 50 MB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(NextDownloadLimitKBps(c.current), c.next);
    EXPECT_EQ(DownloadLimitText(c.current), c.text);
  }
}
