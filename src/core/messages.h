// What workers post to the windows: the private message ids, their payloads, and the one
// way to post them and to start a worker.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/json_util.h"
#include "platform/messages.h"

// Private window messages (the platform's user message base 0x0400 plus an offset).
inline constexpr uint32_t UM_SIGNIN_RESULT = 1025;
inline constexpr uint32_t UM_SESSION_RESULT = 1026;
inline constexpr uint32_t UM_INSTALL_DONE = 1027;
inline constexpr uint32_t UM_ROW_PROGRESS = 1028;
inline constexpr uint32_t UM_VERSIONS_RESULT = 1029;
inline constexpr uint32_t UM_SIGNED_IN = 1034;
inline constexpr uint32_t UM_MEDIA_UPDATED = 1035;

// The answer of a session check, carried as UM_SESSION_RESULT's wParam (no payload).
enum class SessionCheck : uintptr_t {
  kValid = 0,    // or not known: the server could not tell, the session stays
  kExpired = 1,  // the server says it ended; the session was cleared and saved
};

// Posts a heap UTF-8 text that the receiver owns and frees; when the post fails it is
// freed here. False then.
bool PostText(platform::WindowId window, uint32_t message, uintptr_t wParam, std::string text);

// Posts a heap JSON value the same way.
bool PostJson(platform::WindowId window, uint32_t message, uintptr_t wParam, Json value);

// Posts a message without payload.
bool PostSignal(platform::WindowId window, uint32_t message, uintptr_t wParam);

// Runs `work` on a detached thread. False when no thread could be started (nothing runs).
bool StartWorker(std::function<void()> work);
