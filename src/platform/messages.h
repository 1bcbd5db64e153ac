// Posting results from worker threads to a window of the user-interface thread.
#pragma once
#include <cstdint>

namespace platform {

// A window that receives posted messages (an HWND on Windows).
using WindowId = void*;

// Posts `message` with a small number (`wParam`, a product index say) and `payload` as its
// data; the receiver owns the payload and frees it. When the post fails the payload is
// freed here with `freePayload`.
bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, void* payload,
                  void (*freePayload)(void*));

// A window that only collects what is posted to it, for receivers without a user
// interface (tests). Waiting must happen on the thread that created it.
WindowId CreateMessageSink();
void DestroyMessageSink(WindowId sink);

struct PostedMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  void* payload = nullptr;  // now owned by whoever took the message
};

// Waits up to `timeoutMs` for the next message posted to the sink.
bool WaitForPosted(WindowId sink, uint32_t timeoutMs, PostedMessage* out);

}  // namespace platform
