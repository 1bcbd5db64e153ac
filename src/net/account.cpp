#include "net/account.h"

#include <mutex>

#include "core/json_util.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/transport.h"

namespace net {

namespace {

// A session token is a few dozen characters; one far longer is no token of this server's.
constexpr size_t kMaxTokenBytes = 8192;

}  // namespace

// Steps 4 to 8 of a sign-in answered 200 with a body.
std::string AcceptSignIn(const std::string& body, const std::string& typedUser) {
  constexpr const char* kInvalid = "Invalid server response.";
  const std::optional<core::Json> reply = core::ParseJsonDocument(body, kMaxReplyBytes);
  if (!reply) return kInvalid;
  bool success = false;
  if (!core::LookupBool(*reply, "success", false, &success)) return kInvalid;
  if (!success && !reply->contains("token")) {
    std::string message;
    if (!core::LookupString(*reply, "message", "Login failed.", &message)) return kInvalid;
    return message;
  }
  std::string token;
  if (!core::LookupString(*reply, "token", "", &token) || token.size() > kMaxTokenBytes)
    return kInvalid;
  core::HideInLog(token);
  std::unique_lock<std::mutex> lock(core::gState.mutex);
  core::gState.token = token;
  std::string username;
  // A wrong-typed user name fails after the token was taken: the token stays in memory
  // but is not saved.
  if (!core::LookupString(*reply, "username", typedUser, &username)) return kInvalid;
  core::gState.username = username;
  lock.unlock();
  core::SaveSettings();
  return "";
}

namespace {

// Why a sign-in did not succeed, for the log: the server said no, or it was not reached.
enum class SignInEnd { kAnswered, kNotReached };

std::string SignInAs(const SignInJob& job, SignInEnd* end);

// A server's reply may quote what it was sent. The password goes from it before the log
// sees it, whatever its shape; a short one could stand for any word of the reply, so a
// reply that holds one is not logged at all.
std::string WithoutPassword(const std::string& reply, const std::string& password) {
  constexpr size_t kMinBlanked = 8;
  if (password.empty() || reply.find(password) == std::string::npos) return reply;
  if (password.size() < kMinBlanked) return "(the server's reply quotes the password; not logged)";
  std::string text = reply;
  for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
    text.replace(at, password.size(), "[password]");
  }
  return text;
}

// The user's name as they typed it is theirs to send; the password and token never leave.
std::string SignIn(const SignInJob& job) {
  SignInEnd end = SignInEnd::kAnswered;
  const std::string result = SignInAs(job, &end);
  if (result.empty()) {
    core::LogInfo("account", "signed in as " + core::LogField(job.username, 256));
  } else {
    core::LogWarning(
        "account", "sign-in as " + core::LogField(job.username, 256) +
                       (end == SignInEnd::kNotReached ? " failed, no connection: " : " refused: ") +
                       core::LogField(WithoutPassword(result, job.password)));
  }
  return result;
}

std::string SignInAs(const SignInJob& job, SignInEnd* end) {
  std::string body;
  uint32_t status;
  try {
    status = HttpPostJson(kAuthPath, SignInRequestBody(job.username, job.password), &body);
  } catch (const std::exception&) {
    *end = SignInEnd::kNotReached;
    return "Connection error. Please check your internet.";
  }
  if (status == 401 || status == 403) return "Incorrect username or password.";
  if (status == kTransportFailed) {
    *end = SignInEnd::kNotReached;
    return CannotReachText(LastConnectionFailure());
  }
  if (status != 200 || body.empty()) {
    return "Connection error (HTTP " + std::to_string(status) + ").";
  }
  return AcceptSignIn(body, job.username);
}

core::SessionCheck CheckSession(const std::string& token) {
  std::string body;
  if (HttpGet(kValidatePath, token, &body) != 200 ||
      ReadSessionReply(body) != core::SessionCheck::kExpired) {
    return core::SessionCheck::kValid;
  }
  {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    // A session started after this check began is not the one that expired.
    if (core::gState.token != token) return core::SessionCheck::kValid;
    core::gState.token.clear();
    core::gState.username.clear();
  }
  core::SaveSettings();
  return core::SessionCheck::kExpired;
}

platform::WindowId MainWindow() {
  std::lock_guard<std::mutex> lock(core::gState.mutex);
  return core::gState.mainWindow;
}

}  // namespace

std::string SignInRequestBody(const std::string& username, const std::string& password) {
  return core::DumpJsonCompact(core::Json{{"password", password}, {"username", username}});
}

void SignInWorker(std::unique_ptr<SignInJob> job) {
  core::Post<core::UM_SIGNIN_RESULT>(job->window, 0, SignIn(*job));
}

void StartSignIn(platform::WindowId loginWindow, const std::string& username,
                 const std::string& password) {
  auto job = std::make_shared<SignInJob>(SignInJob{loginWindow, username, password});
  if (!core::StartWorker([job] { SignInWorker(std::make_unique<SignInJob>(*job)); })) {
    core::Post<core::UM_SIGNIN_RESULT>(loginWindow, 0,
                                       "Could not start the sign-in. Please try again.");
  }
}

void SessionCheckWorker(std::unique_ptr<SessionCheckJob> job) {
  core::Post<core::UM_SESSION_RESULT>(job->window,
                                      static_cast<uintptr_t>(CheckSession(job->token)));
}

void StartSessionCheck() {
  auto job = std::make_unique<SessionCheckJob>();
  {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    job->window = core::gState.mainWindow;
    job->token = core::gState.token;
  }
  if (job->token.empty()) return;
  // Without a worker the session simply stays as saved, as when the server can't answer.
  auto shared = std::make_shared<SessionCheckJob>(std::move(*job));
  core::StartWorker([shared] { SessionCheckWorker(std::make_unique<SessionCheckJob>(*shared)); });
}

core::SessionCheck ReadSessionReply(const std::string& body) {
  const std::optional<core::Json> reply = core::ParseJsonDocument(body, kMaxReplyBytes);
  if (!reply || !reply->is_object()) return core::SessionCheck::kValid;
  bool valid = true;
  if (!reply->contains("valid") || !core::LookupBool(*reply, "valid", true, &valid) || valid) {
    return core::SessionCheck::kValid;
  }
  return core::SessionCheck::kExpired;
}

core::Json ReadVersionsReply(const std::string& body) {
  std::optional<core::Json> parsed = core::ParseJsonDocument(body, kMaxReplyBytes);
  return parsed ? std::move(*parsed) : core::Json(nullptr);
}

void VersionsWorker(platform::WindowId window) {
  std::string body;
  HttpGet(kVersionsPath, "", &body);
  core::Post<core::UM_VERSIONS_RESULT>(window, 0, ReadVersionsReply(body));
}

void StartVersionsQuery() {
  const platform::WindowId window = MainWindow();
  // Without a worker the rows keep showing what is installed, as when the server is away.
  core::StartWorker([window] { VersionsWorker(window); });
}

}  // namespace net
