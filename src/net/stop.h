// The user's Pause, as the downloads see it: a flag that a worker's downloads check at each
// piece they receive.
#pragma once
#include <atomic>
#include <chrono>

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

// Waits until `until`, or until this thread's downloads are asked to stop (seen within a
// tenth of a second): every wait of a download (the limit's pacing, a retry's pause) ends
// for a Pause. False when it ended for the stop.
bool WaitUnlessStopped(std::chrono::steady_clock::time_point until);
bool WaitUnlessStopped(std::chrono::steady_clock::duration delay);

}  // namespace net
