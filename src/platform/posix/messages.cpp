/*
 * Lets one thread post messages to a sink that another thread waits on. CreateMessageSink
 * allocates a mutex-guarded queue and returns it as the WindowId. PostToWindow appends under the
 * lock and wakes one waiter, WaitForPosted takes the oldest message or gives up after the timeout,
 * and DestroyMessageSink deletes the sink.
 */
#include "platform/messages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace {

struct Sink {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<PostedMessage> queue;
};

}  // namespace

bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, void* payload,
                  void (*freePayload)(void*)) {
  // A null id can't take the message, so its payload is released here through freePayload when
  // both are given.
  if (!window) {
    if (payload && freePayload) freePayload(payload);
    return false;
  }
  Sink* sink = static_cast<Sink*>(window);
  // Notified under the lock: once the receiver has the message it may destroy the sink.
  std::lock_guard<std::mutex> lock(sink->mutex);
  sink->queue.push_back({message, wParam, payload});
  sink->ready.notify_one();
  return true;
}

WindowId CreateMessageSink() { return new Sink; }

void DestroyMessageSink(WindowId window) { delete static_cast<Sink*>(window); }

bool WaitForPosted(WindowId window, uint32_t timeoutMs, PostedMessage* out) {
  Sink* sink = static_cast<Sink*>(window);
  std::unique_lock<std::mutex> lock(sink->mutex);
  if (!sink->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return !sink->queue.empty(); })) {
    return false;
  }
  *out = sink->queue.front();
  sink->queue.pop_front();
  return true;
}

}  // namespace platform
