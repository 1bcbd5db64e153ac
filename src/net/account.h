// The account conversations with the vendor's server, each on a detached worker thread
// that reports by posting one message to the window that asked.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/messages.h"

namespace net {

inline constexpr const char* kAuthPath = "/wp-json/calyra2/v1/auth";
inline constexpr const char* kValidatePath = "/wp-json/calyra2/v1/validate";
inline constexpr const char* kVersionsPath = "/wp-json/calyra2/v1/versions";
inline constexpr const char* kDownloadPathPrefix = "/wp-json/calyra2/v1/download?file=";

// Members of the versions reply, in catalog order.
inline constexpr const char* kVersionMembers[] = {"calyra_version", "qvtr_version",
                                                  "nimbra_version"};

struct SignInJob {
  platform::WindowId window = nullptr;
  std::string username;
  std::string password;
};

// The readers of the three replies, each bounded (kMaxReplyBytes, kMaxJsonDepth):
// A sign-in reply answered 200: empty when accepted (the token and user name are then in
// the Installer state and saved), else the text for the user.
std::string AcceptSignIn(const std::string& body, const std::string& typedUser);
// A session check's reply: kExpired only for an object whose "valid" is false.
core::SessionCheck ReadSessionReply(const std::string& body);
// The versions reply as parsed, or null.
core::Json ReadVersionsReply(const std::string& body);

// The sign-in request body: compact JSON, "password" then "username".
std::string SignInRequestBody(const std::string& username, const std::string& password);

// Runs the sign-in and posts UM_SIGNIN_RESULT (heap std::string: empty on success, else
// the text for the user) to the job's window. On success "token" and "username" of the
// Installer state change and the settings are saved.
void SignInWorker(std::unique_ptr<SignInJob> job);

// Starts SignInWorker on a detached thread.
void StartSignIn(platform::WindowId loginWindow, const std::string& username,
                 const std::string& password);

struct SessionCheckJob {
  platform::WindowId window = nullptr;
  std::string token;
};

// Checks the job's token and posts UM_SESSION_RESULT to the job's window.
void SessionCheckWorker(std::unique_ptr<SessionCheckJob> job);

// Asks for the newest versions and posts UM_VERSIONS_RESULT to `window`.
void VersionsWorker(platform::WindowId window);

// With a saved token, checks it on a detached thread, which posts UM_SESSION_RESULT (a
// SessionCheck as wParam; kExpired after clearing and saving the session) to mainWindow.
void StartSessionCheck();

// Asks for the newest versions on a detached thread, which posts UM_VERSIONS_RESULT (heap
// Json: the parsed reply, or null) to mainWindow.
void StartVersionsQuery();

}  // namespace net
