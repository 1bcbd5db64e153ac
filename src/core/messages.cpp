#include "core/messages.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace core {

namespace {

// The workers at work. Never destroyed: one that outlives the wait at exit still ends here.
struct Workers {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};
Workers& AllWorkers() {
  static Workers* const workers = new Workers;
  return *workers;
}

void Count(int change) {
  Workers& workers = AllWorkers();
  std::lock_guard<std::mutex> lock(workers.mutex);
  workers.running += change;
  workers.ended.notify_all();
}

}  // namespace

bool StartWorker(std::function<void()> work) {
  Count(1);
  try {
    std::thread([work = std::move(work)]() mutable {
      work();
      work = nullptr;  // what it holds goes while it is still counted
      Count(-1);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    Count(-1);
    return false;
  }
}

bool WaitForWorkers(std::chrono::milliseconds limit) {
  Workers& workers = AllWorkers();
  std::unique_lock<std::mutex> lock(workers.mutex);
  return workers.ended.wait_for(lock, limit, [&workers] { return workers.running == 0; });
}

int RunningWorkers() {
  Workers& workers = AllWorkers();
  std::lock_guard<std::mutex> lock(workers.mutex);
  return workers.running;
}

}  // namespace core
