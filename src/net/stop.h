// The user's Pause, as the downloads see it: a flag that a worker's downloads check at each
// piece they receive.
#pragma once
#include <atomic>

namespace net {

// While one lives, the downloads of this thread stop at their next piece once `flag` is
// set (the user paused): the transfer ends as a cut one does, keeping what arrived where it
// can be continued, and returns kStopped. Threads that download for another (an update's
// parallel requests) take their starter's flag (CurrentStopFlag).
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>* flag);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
const std::atomic<bool>* CurrentStopFlag();
bool StopRequested();

}  // namespace net
