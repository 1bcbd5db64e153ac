#include "net/rate_limit.h"

#include <thread>

namespace net {

namespace {

// What may arrive at full speed after a pause: a quarter of a second's worth.
constexpr auto kBurst = std::chrono::milliseconds(250);

}  // namespace

RateLimiter::RateLimiter(std::function<Clock::time_point()> now,
                         std::function<void(Clock::time_point)> waitUntil)
    : now_(std::move(now)), waitUntil_(std::move(waitUntil)) {
  if (!waitUntil_)
    waitUntil_ = [](Clock::time_point until) { std::this_thread::sleep_until(until); };
}

void RateLimiter::SetLimit(uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = bytesPerSecond;
}

uint64_t RateLimiter::limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

uint64_t RateLimiter::counted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

void RateLimiter::Take(size_t bytes) {
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_ == 0) return;
    counted_ += bytes;
    const Clock::time_point now = now_();
    // Time not used while nothing arrived is not saved up beyond a short burst.
    if (paidUntil_ < now - kBurst) paidUntil_ = now - kBurst;
    paidUntil_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    if (paidUntil_ <= now) return;
    due = paidUntil_;
  }
  waitUntil_(due);
}

RateLimiter& DownloadLimiter() {
  static RateLimiter* const limiter = new RateLimiter;
  return *limiter;
}

}  // namespace net
