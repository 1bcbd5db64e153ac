// The download limit's budget, on a clock of the test's own: what each piece waits for.
#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <vector>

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
      // 10 x 100 KB at 1000 KB/s: a second, less the burst allowed from the start.
      {"steady", 1000000, std::vector<size_t>(10, 100000), 0.75},
      // Four requests' pieces interleaved draw on one budget: 40 x 50 KB at 500 KB/s.
      {"four requests at once", 500000, std::vector<size_t>(40, 50000), 3.75},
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
  for (int i = 0; i < 4; ++i) limiter.Take(250000);  // 1 s of budget, 0.25 s of burst
  Clock::time_point mark = time.now;
  limiter.SetLimit(100000);  // lowered to 100 KB/s
  limiter.Take(100000);
  EXPECT_NEAR(time.Elapsed(mark), 1.0, 1e-6);
  limiter.SetLimit(0);
  mark = time.now;
  limiter.Take(10000000);
  EXPECT_EQ(time.now, mark) << "no limit: no wait";

  // A minute without a byte earns a quarter second's burst, not a minute's.
  limiter.SetLimit(1000000);
  time.now += std::chrono::minutes(1);
  mark = time.now;
  limiter.Take(250000);
  EXPECT_EQ(time.now, mark);
  limiter.Take(500000);
  EXPECT_NEAR(time.Elapsed(mark), 0.5, 1e-6);
}

TEST(DownloadLimitChoices, CycleThroughTheOffersAndSayWhatHolds) {
  struct Case {
    uint32_t current;
    uint32_t next;
    const char* text;
  };
  const Case cases[] = {
      {0, 1000, "Download limit: none"},         {1000, 2000, "Download limit: 1 MB/s"},
      {2000, 5000, "Download limit: 2 MB/s"},    {5000, 10000, "Download limit: 5 MB/s"},
      {10000, 20000, "Download limit: 10 MB/s"}, {20000, 0, "Download limit: 20 MB/s"},
      {500, 1000, "Download limit: 500 KB/s"},  // from the settings file
      {1500, 2000, "Download limit: 1.5 MB/s"},  {50000, 0, "Download limit: 50 MB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(NextDownloadLimitKBps(c.current), c.next);
    EXPECT_EQ(DownloadLimitText(c.current), c.text);
  }
}
