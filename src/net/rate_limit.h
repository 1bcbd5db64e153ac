// The user's download limit: one budget of bytes per second for every download at once
// (a whole download, the four requests of an update by ranges together, a resume), kept
// by waiting after each piece received, so that both builds hold it alike.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace net {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock and the wait, for tests; by default the real ones.
  RateLimiter(std::function<Clock::time_point()> now = Clock::now,
              std::function<void(Clock::time_point)> waitUntil = nullptr);

  // Bytes per second; 0: no limit. A change holds from the next piece on. True when it
  // changed the limit.
  bool SetLimit(uint64_t bytesPerSecond);
  uint64_t limit() const;

  // Counts `bytes` just received and waits until the limit allows them (or the user
  // pauses). After a gap in the transfer nothing is saved up beyond a tenth of a second.
  void Take(size_t bytes);

  // The bytes counted against a limit so far.
  uint64_t counted() const;

 private:
  std::function<Clock::time_point()> now_;
  std::function<void(Clock::time_point)> waitUntil_;
  mutable std::mutex mutex_;
  std::atomic<uint64_t> rate_{0};  // read without the lock: no limit costs nothing
  uint64_t counted_ = 0;
  Clock::time_point paidUntil_{};  // when the bytes taken so far are due
};

// The program's one limiter, whose limit follows the settings ("downloadLimitKBps").
RateLimiter& DownloadLimiter();

// Every rate and size the program shows counts as the row's speed does: 1 KB = 1,024 bytes,
// 1 MB = 1,024 KB. The limit is kept in such KB per second.
inline constexpr uint64_t kBytesPerKB = 1024;
inline constexpr uint32_t kKBPerMB = 1024;
constexpr uint64_t DownloadLimitBytesPerSecond(uint32_t kbps) { return kbps * kBytesPerKB; }

// The limits the main window offers, in KB/s, one after the other: none, 1, 2, 5, 10 and
// 20 MB/s, then none again. From a limit the settings file named that is not offered, the
// next larger one.
uint32_t NextDownloadLimitKBps(uint32_t current);

// "Download limit: none", "Download limit: 2 MB/s", "Download limit: 1.5 MB/s",
// "Download limit: 500 KB/s".
std::string DownloadLimitText(uint32_t kbps);

}  // namespace net
