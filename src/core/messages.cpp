#include "core/messages.h"

#include <system_error>
#include <thread>

namespace core {

bool StartWorker(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace core
