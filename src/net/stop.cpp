/*
 * Keeps, per thread, the pause flag that this thread's downloads watch. StopScope installs a flag
 * and its destructor puts back the one before, so scopes nest; with none installed nothing ever
 * stops.
 */
#include "net/stop.h"

#include <algorithm>
#include <thread>

namespace net {

namespace {
thread_local const std::atomic<bool>* tStopFlag = nullptr;
}  // namespace

StopScope::StopScope(const std::atomic<bool>* flag) : previous_(tStopFlag) { tStopFlag = flag; }
StopScope::~StopScope() { tStopFlag = previous_; }
const std::atomic<bool>* CurrentStopFlag() { return tStopFlag; }
bool StopRequested() { return tStopFlag && tStopFlag->load(); }

bool WaitUnlessStopped(std::chrono::steady_clock::time_point until) {
  constexpr std::chrono::steady_clock::duration kLook = std::chrono::milliseconds(100);
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    if (StopRequested()) return false;
    // Sleeps in slices of at most a tenth of a second: with 250 ms left, 100, 100, then 50.
    std::this_thread::sleep_for(std::min(kLook, until - now));
  }
  return !StopRequested();
}

bool WaitUnlessStopped(std::chrono::steady_clock::duration delay) {
  return WaitUnlessStopped(std::chrono::steady_clock::now() + delay);
}

}  // namespace net
