#include "net/rate_limit.h"

#include "net/stop.h"

namespace net {

namespace {

// Time not used while nothing arrived that is still paid out: a tenth of a second's worth,
// so that no second passes more than a tenth over the limit. After a longer gap (the start
// of a transfer among them) nothing is saved up: the limit holds from the first byte.
constexpr auto kBurst = std::chrono::milliseconds(100);

}  // namespace

RateLimiter::RateLimiter(std::function<Clock::time_point()> now,
                         std::function<void(Clock::time_point)> waitUntil)
    : now_(std::move(now)), waitUntil_(std::move(waitUntil)) {
  // A Pause ends the wait at once: the next piece is then refused.
  if (!waitUntil_) waitUntil_ = [](Clock::time_point until) { WaitUnlessStopped(until); };
}

bool RateLimiter::SetLimit(uint64_t bytesPerSecond) {
  if (rate_ == bytesPerSecond) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_.exchange(bytesPerSecond) != bytesPerSecond;
}

uint64_t RateLimiter::limit() const { return rate_; }

uint64_t RateLimiter::counted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

void RateLimiter::Take(size_t bytes) {
  if (rate_ == 0) return;
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t rate = rate_;
    if (rate == 0) return;
    counted_ += bytes;
    const Clock::time_point now = now_();
    if (paidUntil_ < now - kBurst) paidUntil_ = now;
    paidUntil_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
    if (paidUntil_ <= now) return;
    due = paidUntil_;
  }
  waitUntil_(due);
}

uint32_t NextDownloadLimitKBps(uint32_t current) {
  for (const uint32_t mb : {1u, 2u, 5u, 10u, 20u}) {
    if (mb * kKBPerMB > current) return mb * kKBPerMB;
  }
  return 0;
}

std::string DownloadLimitText(uint32_t kbps) {
  std::string text = "Download limit: ";
  if (kbps == 0) return text + "none";
  if (kbps < kKBPerMB) return text + std::to_string(kbps) + " KB/s";
  text += std::to_string(kbps / kKBPerMB);
  if (const uint32_t tenths = kbps % kKBPerMB * 10 / kKBPerMB; tenths != 0) {
    text += "." + std::to_string(tenths);
  }
  return text + " MB/s";
}

RateLimiter& DownloadLimiter() {
  static RateLimiter* const limiter = new RateLimiter;
  return *limiter;
}

}  // namespace net
