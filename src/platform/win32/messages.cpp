/*
 * Posts payloads to windows and lets a thread wait for them on a hidden message-only window. A
 * payload belongs to the receiver once PostToWindow succeeds; when the post fails, it is released
 * here. CreateMessageSink makes the window, WaitForPosted pulls its messages until an application
 * one arrives or time runs out, and DestroyMessageSink ends it.
 */
#include "platform/messages.h"

#include <windows.h>

namespace platform {
namespace {

const wchar_t kSinkClass[] = L"ORVI_MessageSink";

ULONGLONG Now() { return GetTickCount64(); }

}  // namespace

bool PostToWindow(WindowId window, uint32_t message, uintptr_t wParam, void* payload,
                  void (*freePayload)(void*)) {
  if (PostMessageW(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                   reinterpret_cast<LPARAM>(payload))) {
    return true;
  }
  // The message never arrived, so nobody else will free the payload; a caller passing no
  // freePayload keeps ownership of it.
  if (payload && freePayload) freePayload(payload);
  return false;
}

WindowId CreateMessageSink() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kSinkClass;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
  return CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                         nullptr);
}

void DestroyMessageSink(WindowId sink) { DestroyWindow(static_cast<HWND>(sink)); }

bool WaitForPosted(WindowId sink, uint32_t timeoutMs, PostedMessage* out) {
  const ULONGLONG deadline = Now() + timeoutMs;
  for (;;) {
    MSG msg;
    if (PeekMessageW(&msg, static_cast<HWND>(sink), 0, 0, PM_REMOVE)) {
      // Any message above WM_USER counts as posted and is returned; others go to DefWindowProcW
      // and the wait goes on.
      if (msg.message >= WM_APP || (msg.message > WM_USER && msg.message < WM_APP)) {
        out->message = msg.message;
        out->wParam = msg.wParam;
        out->payload = reinterpret_cast<void*>(msg.lParam);
        return true;
      }
      DispatchMessageW(&msg);
      continue;
    }
    const ULONGLONG now = Now();
    if (now >= deadline) return false;
    // Sleeps until input arrives or the rest of the time passes, e.g. timeoutMs 500 with 200 ms
    // gone waits at most 300 more.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

}  // namespace platform
