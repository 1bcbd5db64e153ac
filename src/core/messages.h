// What workers post to the windows: the private message ids, their payloads, and the one
// way to post them and to start a worker.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json_util.h"
#include "platform/messages.h"

namespace core {

// Private window messages (the platform's user message base 0x0400 plus an offset).
inline constexpr uint32_t UM_SIGNIN_RESULT = 1025;
inline constexpr uint32_t UM_SESSION_RESULT = 1026;
inline constexpr uint32_t UM_INSTALL_DONE = 1027;
inline constexpr uint32_t UM_ROW_PROGRESS = 1028;
inline constexpr uint32_t UM_VERSIONS_RESULT = 1029;
inline constexpr uint32_t UM_SIGNED_IN = 1034;
inline constexpr uint32_t UM_MEDIA_UPDATED = 1035;
inline constexpr uint32_t UM_STATUS_LINE = 1036;
inline constexpr uint32_t UM_UPDATE_PREVIEW = 1037;

// The answer of a session check, carried as UM_SESSION_RESULT's wParam (no payload).
enum class SessionCheck : uintptr_t {
  kValid = 0,    // or not known: the server could not tell, the session stays
  kExpired = 1,  // the server says it ended; the session was cleared and saved
};

// What each private message carries besides its wParam: the one table that ties a message
// to its payload. The payload is a heap value that the receiver owns (TakePayload); NoPayload
// means the message carries none.
struct NoPayload {};
template <uint32_t Message>
struct PayloadOf;
// The sign-in's result text for the login window (empty: signed in).
template <>
struct PayloadOf<UM_SIGNIN_RESULT> {
  using Type = std::string;
};
template <>
struct PayloadOf<UM_SESSION_RESULT> {
  using Type = NoPayload;
};
// An install's result text; wParam the product.
template <>
struct PayloadOf<UM_INSTALL_DONE> {
  using Type = std::string;
};

// What an install is doing, as its worker reports it beside the line its row shows: the
// window decides from the state, never from the words.
enum class InstallState : uint8_t {
  kWorking,      // none of the below
  kChecking,     // reading the installed files an update may reuse
  kReusing,      // putting the reused files into the staging folder
  kDownloading,  // bytes come: a progress line, or "Downloading…"
  kResuming,     // a cut connection is being resumed
  kInstalling,   // an update that downloads nothing
  kExtracting,   // what arrived is checked, extracted and swapped in
  kCustomMedia,  // the user's tracks are made into the glider's music
};

// Pause is offered while bytes come, and around a cut connection's resume.
constexpr bool OffersPause(InstallState state) {
  return state == InstallState::kDownloading || state == InstallState::kResuming;
}

// A line for a product row's progress bar and the state it reports. Where only the words
// matter (the log, a test's record of the lines), it reads as its line.
struct InstallPhase {
  InstallState state = InstallState::kWorking;
  std::string line;
  operator const std::string&() const { return line; }
};

// A line for the product's progress bar; wParam the product.
template <>
struct PayloadOf<UM_ROW_PROGRESS> {
  using Type = InstallPhase;
};
// The versions reply as read (null when unreadable).
template <>
struct PayloadOf<UM_VERSIONS_RESULT> {
  using Type = Json;
};
template <>
struct PayloadOf<UM_SIGNED_IN> {
  using Type = NoPayload;
};
// The custom media run's failure text; none when it succeeded.
template <>
struct PayloadOf<UM_MEDIA_UPDATED> {
  using Type = std::string;
};

// A line for the status line from a worker (what an install's plan downloads).
template <>
struct PayloadOf<UM_STATUS_LINE> {
  using Type = std::string;
};

// What's new of an offered update was read (or could not be); wParam the product.
template <>
struct PayloadOf<UM_UPDATE_PREVIEW> {
  using Type = NoPayload;
};

// Posts the message with its payload, which the receiver then owns; when the post fails the
// payload is freed here. False then.
template <uint32_t Message>
bool Post(platform::WindowId window, uintptr_t wParam, typename PayloadOf<Message>::Type value) {
  using T = typename PayloadOf<Message>::Type;
  static_assert(!std::is_same_v<T, NoPayload>, "this message carries no payload");
  return platform::PostToWindow(window, Message, wParam, new T(std::move(value)),
                                [](void* payload) { delete static_cast<T*>(payload); });
}

// Posts the message without a payload (a message whose payload may be left out, too).
template <uint32_t Message>
bool Post(platform::WindowId window, uintptr_t wParam) {
  return platform::PostToWindow(window, Message, wParam, nullptr, nullptr);
}

// The payload of a received message, owned from here on; null when none was sent.
template <uint32_t Message>
std::unique_ptr<typename PayloadOf<Message>::Type> TakePayload(void* payload) {
  using T = typename PayloadOf<Message>::Type;
  static_assert(!std::is_same_v<T, NoPayload>, "this message carries no payload");
  return std::unique_ptr<T>(static_cast<T*>(payload));
}
template <uint32_t Message>
std::unique_ptr<typename PayloadOf<Message>::Type> TakePayload(intptr_t payload) {
  return TakePayload<Message>(reinterpret_cast<void*>(payload));
}

// Runs `work` on a detached thread, counted until it ends. False when no thread could be
// started (nothing runs).
bool StartWorker(std::function<void()> work);

// Waits at most `limit` for every worker to end (the program's last steps, before its
// statics go); false when some still run (RunningWorkers says how many).
bool WaitForWorkers(std::chrono::milliseconds limit);
int RunningWorkers();

}  // namespace core
