#include "packages/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/account.h"
#include "packages/tree_check.h"
#include "support/temp_dir.h"

using namespace core;
using namespace net;
using namespace packages;
using namespace testing_support;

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
      {"the start", 0, 0, 100 * kMB, 0, "0% | -- MB/s | 00:00 / ~--:--"},
      {"before a second has passed", 5, 5 * kMB, 100 * kMB, 0.9, "5% | -- MB/s | 00:00 / ~--:--"},
      {"the worked example", 42, 455 * kMB, 1505 * kMB, 65, "42% | 7 MB/s | 01:05 / ~02:30"},
      {"an hour and more", 99, 3725 * kMB, 3726 * kMB, 3725, "99% | 1 MB/s | 62:05 / ~00:01"},
      {"more bytes than announced", 100, 110 * kMB, 100 * kMB, 10,
       "100% | 11 MB/s | 00:10 / ~00:00"},
      {"below 1 MB/s", 1, 3 * kMB, 300 * kMB, 10, "1% | 307 KB/s | 00:10 / ~16:30"},
      {"nothing yet after seconds", 0, 0, 100 * kMB, 5, "0% | 0 KB/s | 00:05 / ~--:--"},
  };
  for (const Case& c : cases) {
    ProgressMeter meter(nullptr, 0, t0);
    ProgressLine(meter, 0, 0, c.total, 0, t0);  // the first bytes, at once
    EXPECT_EQ(ProgressLine(meter, c.percent, c.done, c.total, 0, At(c.at, t0)), c.line) << c.name;
  }
}

// A first reply that took seconds (a slow server, a plan read first) is no part of the
// speed: the bytes are measured from the first report, so 4 MB that arrive in 1.35 s after
// a 3 s wait show about 3 MB/s, never the 0.9 MB/s an average from the start gives.
TEST(ProgressText, AWaitForTheFirstReplyIsNoSpeed) {
  const Clock::time_point t0 = Clock::now();
  ProgressMeter meter(nullptr, 0, t0);
  const uint64_t total = 4 * kMB;
  for (int ms = 0; ms <= 1350; ms += 50) {
    const uint64_t done = total * ms / 1350;
    const std::string line = ProgressLine(meter, static_cast<int>(done * 100 / total), done, total,
                                          0, At(3.0 + ms / 1000.0, t0));
    if (ms < 1000) {
      EXPECT_NE(line.find("| -- MB/s |"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("| 3 MB/s |"), std::string::npos) << line;
    }
  }
}

// The figures of a download whose bytes come at `rate` bytes a second, reported as a real
// connection reports them: every `piece` bytes, the pieces of each `burst` seconds arriving
// together at its end. Returns the lines shown from the fifth second on.
std::vector<std::string> LinesOf(double rate, uint64_t piece, double burst, uint64_t total) {
  const Clock::time_point t0 = Clock::now();
  ProgressMeter meter(nullptr, 0, t0);
  std::vector<std::string> lines;
  uint64_t done = 0;
  for (double t = burst; done < total; t += burst) {
    const uint64_t until = std::min<uint64_t>(total, static_cast<uint64_t>(rate * t));
    // The burst's pieces, a millisecond apart.
    for (double at = t; done < until; at += 0.001) {
      done = std::min(until, done + piece);
      const std::string line =
          ProgressLine(meter, static_cast<int>(done * 100 / total), done, total, 0, At(at, t0));
      if (t >= 5) lines.push_back(line);
    }
  }
  return lines;
}

// Shown speed and time left, parsed back: bytes a second and seconds.
void Figures(const std::string& line, double* rate, double* left) {
  double value = 0;
  char unit[3] = {};
  int minutes = 0;
  int seconds = 0;
  const size_t at = line.find("| ") + 2;
  ASSERT_EQ(std::sscanf(line.c_str() + at, "%lf %2s/s | %*d:%*d / ~%d:%d", &value, unit, &minutes,
                        &seconds),
            4)
      << line;
  *rate = value * (std::string(unit) == "MB" ? kMB : 1024);
  *left = minutes * 60 + seconds;
}

TEST(ProgressText, BurstsAndASlowLineShowTheTrueRate) {
  struct Case {
    const char* name;
    double rate;  // bytes a second
    uint64_t piece;
    double burst;  // seconds between bursts
    uint64_t total;
  };
  const Case cases[] = {
      {"150 MiB in 40 s, in bursts of a quarter second", 150.0 * kMB / 40, 16384, 0.25, 150 * kMB},
      {"bursts of a whole second", 3.4 * kMB, 65536, 1.0, 120 * kMB},
      // A line that stalls for over a second at a time: a short window swings with it.
      {"bursts every second and a half", 2.0 * kMB, 65536, 1.5, 90 * kMB},
      {"a slow steady line", 300 * 1024, 8192, 0.1, 12 * kMB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = LinesOf(c.rate, c.piece, c.burst, c.total);
    ASSERT_FALSE(lines.empty());
    int checked = 0;
    double worst = 0;
    for (size_t i = 0; i < lines.size(); i += 97) {
      double shown = 0;
      double left = 0;
      Figures(lines[i], &shown, &left);
      EXPECT_NEAR(shown, c.rate, c.rate * 0.2) << lines[i];
      worst = std::max(worst, std::abs(shown - c.rate) / c.rate);
      // The true time left at this line: its bytes from its percentage are too coarse, so
      // the line's own elapsed time tells where the download stands.
      int minutes = 0;
      int seconds = 0;
      std::sscanf(lines[i].c_str() + lines[i].find(" | ", lines[i].find("/s")) + 3, "%d:%d",
                  &minutes, &seconds);
      const double trueLeft = c.total / c.rate - (minutes * 60 + seconds);
      if (trueLeft > 5) EXPECT_NEAR(left, trueLeft, trueLeft * 0.2 + 1) << lines[i];
      ++checked;
    }
    EXPECT_GT(checked, 3);
    std::printf("%s: worst speed error %.1f %% over %d lines\n", c.name, worst * 100, checked);
  }
}

TEST(ProgressText, BytesFromBeforeCountForThePercentOnly) {
  const Clock::time_point t0 = Clock::now();
  // 60 of 100 MB were on disk; 10 more in 2 s: 5 MB/s, 30 MB left: 6 s.
  ProgressMeter meter(nullptr, 0, t0);
  ProgressLine(meter, 62, 62 * kMB, 100 * kMB, 60 * kMB, At(0.4, t0));
  EXPECT_EQ(ProgressLine(meter, 70, 70 * kMB, 100 * kMB, 60 * kMB, At(2, t0)),
            "70% | 5 MB/s | 00:02 / ~00:06");
  // The file changed and the download starts over: the old bytes are no speed either, and
  // the speed is measured afresh.
  EXPECT_EQ(ProgressLine(meter, 10, 10 * kMB, 100 * kMB, 0, At(3, t0)),
            "10% | -- MB/s | 00:03 / ~--:--");
  EXPECT_EQ(ProgressLine(meter, 30, 30 * kMB, 100 * kMB, 0, At(4, t0)),
            "30% | 20 MB/s | 00:04 / ~00:03");
}

// The speed is measured from the last report at or before the window's start: a report
// exactly on that edge is the one kept, not the one before it.
TEST(ProgressText, TheWindowStartsAtTheReportOnItsEdge) {
  const Clock::time_point t0 = Clock::now();
  ProgressMeter meter(nullptr, 0, t0);
  ProgressLine(meter, 0, 0, 100 * kMB, 0, At(1, t0));
  ProgressLine(meter, 3, 3 * kMB, 100 * kMB, 0, At(3, t0));
  // From 1 s to 4 s: 3 MB in 3 s; counted from 0 s it would be 768 KB/s.
  EXPECT_EQ(ProgressLine(meter, 3, 3 * kMB, 100 * kMB, 0,
                         At(1 + std::chrono::duration<double>(kSpeedWindow).count(), t0)),
            "3% | 1 MB/s | 00:04 / ~01:37");
}

// A connection cut for seconds and resumed: once a second of the resumed transfer has passed,
// the time left comes from the rate after the resume (within a fifth of the truth), not from
// a span that holds the pause.
TEST(ProgressText, TimeLeftAfterAResumeComesFromTheRateAfterIt) {
  const Clock::time_point t0 = Clock::now();
  ProgressMeter meter(nullptr, 0, t0);
  const uint64_t total = 100 * kMB;
  const double rate = 1.0 * kMB;  // bytes a second
  uint64_t done = 0;
  std::string line;
  for (double t = 0.1; t <= 6.0; t += 0.1) {
    done = static_cast<uint64_t>(rate * t);
    line = ProgressLine(meter, 0, done, total, 0, At(t, t0));
  }
  SpeedStartsOver(meter);  // cut at 6 s, resumed at 11 s
  for (double t = 11.1; t <= 12.5; t += 0.1) {
    done += static_cast<uint64_t>(rate * 0.1);
    line = ProgressLine(meter, 0, done, total, 0, At(t, t0));
    if (t < 12.15) continue;  // a second after the first report of the resumed transfer
    const size_t tilde = line.rfind('~');
    ASSERT_NE(tilde, std::string::npos) << line;
    const int shown =
        std::stoi(line.substr(tilde + 1, 2)) * 60 + std::stoi(line.substr(tilde + 4, 2));
    const double truth = (total - done) / rate;
    EXPECT_NEAR(shown, truth, truth / 5) << line;
  }
}

// The checksum scan counts its files as it goes, on the calling thread, and gets every
// checksum right whichever of its two readers took a file.
TEST(ProgressText, TheChecksumScanCountsItsFiles) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(dir.WriteFile("f" + std::to_string(i), std::string(1000 + i, 'a' + i % 26)));
  }
  paths.push_back(dir.Join("missing"));
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<size_t> counts;
  const std::vector<std::optional<uint32_t>> crcs = FileCrc32s(
      paths,
      [&](size_t done, size_t total) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(total, paths.size());
        counts.push_back(done);
      },
      std::chrono::milliseconds(0));
  ASSERT_FALSE(counts.empty());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_LE(counts.back(), paths.size());
  for (size_t i = 0; i + 1 < paths.size(); ++i) {
    const std::string bytes = ReadBytes(paths[i]);
    ASSERT_TRUE(crcs[i].has_value()) << i;
    EXPECT_EQ(*crcs[i], Crc32(0, bytes.data(), bytes.size())) << i;
  }
  EXPECT_FALSE(crcs.back().has_value());
}
