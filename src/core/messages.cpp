#include "core/messages.h"

#include <system_error>
#include <thread>

namespace {

void FreeText(void* payload) { delete static_cast<std::string*>(payload); }
void FreeJson(void* payload) { delete static_cast<Json*>(payload); }

}  // namespace

bool PostText(platform::WindowId window, uint32_t message, uintptr_t wParam, std::string text) {
  return platform::PostToWindow(window, message, wParam, new std::string(std::move(text)),
                                FreeText);
}

bool PostJson(platform::WindowId window, uint32_t message, uintptr_t wParam, Json value) {
  return platform::PostToWindow(window, message, wParam, new Json(std::move(value)), FreeJson);
}

bool PostSignal(platform::WindowId window, uint32_t message, uintptr_t wParam) {
  return platform::PostToWindow(window, message, wParam, nullptr, nullptr);
}

bool StartWorker(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
