#include "net/account.h"

#include <mutex>

#include "core/json_util.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/transport.h"

namespace net {
using namespace core;

namespace {

// A session token is a few dozen characters; one far longer is no token of this server's.
constexpr size_t kMaxTokenBytes = 8192;

}  // namespace

// Steps 4 to 8 of a sign-in answered 200 with a body.
std::string AcceptSignIn(const std::string& body, const std::string& typedUser) {
  constexpr const char* kInvalid = "Invalid server response.";
  const std::optional<Json> reply = ParseJsonDocument(body, kMaxReplyBytes);
  if (!reply) return kInvalid;
  bool success = false;
  if (!LookupBool(*reply, "success", false, &success)) return kInvalid;
  if (!success && !reply->contains("token")) {
    std::string message;
    if (!LookupString(*reply, "message", "Login failed.", &message)) return kInvalid;
    return message;
  }
  std::string token;
  if (!LookupString(*reply, "token", "", &token) || token.size() > kMaxTokenBytes) return kInvalid;
  HideInLog(token);
  std::unique_lock<std::mutex> lock(gState.mutex);
  gState.token = token;
  std::string username;
  // A wrong-typed user name fails after the token was taken: the token stays in memory
  // but is not saved.
  if (!LookupString(*reply, "username", typedUser, &username)) return kInvalid;
  gState.username = username;
  lock.unlock();
  SaveSettings();
  return "";
}

namespace {

std::string SignInAs(const SignInJob& job);

// The user's name as they typed it is theirs to send; the password and token never leave.
std::string SignIn(const SignInJob& job) {
  HideInLog(job.password);
  const std::string result = SignInAs(job);
  if (result.empty()) {
    LogInfo("account", "signed in as " + job.username);
  } else {
    LogWarning("account", "sign-in as " + job.username + " refused: " + result);
  }
  return result;
}

std::string SignInAs(const SignInJob& job) {
  std::string body;
  uint32_t status;
  try {
    status = HttpPostJson(kAuthPath, SignInRequestBody(job.username, job.password), &body);
  } catch (const std::exception&) {
    return "Connection error. Please check your internet.";
  }
  if (status == 401 || status == 403) return "Incorrect username or password.";
  if (status == kTransportFailed) return CannotReachText(LastConnectionFailure());
  if (status != 200 || body.empty()) {
    return "Connection error (HTTP " + std::to_string(status) + ").";
  }
  return AcceptSignIn(body, job.username);
}

SessionCheck CheckSession(const std::string& token) {
  std::string body;
  if (HttpGet(kValidatePath, token, &body) != 200 ||
      ReadSessionReply(body) != SessionCheck::kExpired) {
    return SessionCheck::kValid;
  }
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    // A session started after this check began is not the one that expired.
    if (gState.token != token) return SessionCheck::kValid;
    gState.token.clear();
    gState.username.clear();
  }
  SaveSettings();
  return SessionCheck::kExpired;
}

platform::WindowId MainWindow() {
  std::lock_guard<std::mutex> lock(gState.mutex);
  return gState.mainWindow;
}

}  // namespace

std::string SignInRequestBody(const std::string& username, const std::string& password) {
  return DumpJsonCompact(Json{{"password", password}, {"username", username}});
}

void SignInWorker(std::unique_ptr<SignInJob> job) {
  Post<UM_SIGNIN_RESULT>(job->window, 0, SignIn(*job));
}

void StartSignIn(platform::WindowId loginWindow, const std::string& username,
                 const std::string& password) {
  auto job = std::make_shared<SignInJob>(SignInJob{loginWindow, username, password});
  if (!StartWorker([job] { SignInWorker(std::make_unique<SignInJob>(*job)); })) {
    Post<UM_SIGNIN_RESULT>(loginWindow, 0, "Could not start the sign-in. Please try again.");
  }
}

void SessionCheckWorker(std::unique_ptr<SessionCheckJob> job) {
  Post<UM_SESSION_RESULT>(job->window, static_cast<uintptr_t>(CheckSession(job->token)));
}

void StartSessionCheck() {
  auto job = std::make_unique<SessionCheckJob>();
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    job->window = gState.mainWindow;
    job->token = gState.token;
  }
  if (job->token.empty()) return;
  // Without a worker the session simply stays as saved, as when the server can't answer.
  auto shared = std::make_shared<SessionCheckJob>(std::move(*job));
  StartWorker([shared] { SessionCheckWorker(std::make_unique<SessionCheckJob>(*shared)); });
}

SessionCheck ReadSessionReply(const std::string& body) {
  const std::optional<Json> reply = ParseJsonDocument(body, kMaxReplyBytes);
  if (!reply || !reply->is_object()) return SessionCheck::kValid;
  bool valid = true;
  if (!reply->contains("valid") || !LookupBool(*reply, "valid", true, &valid) || valid) {
    return SessionCheck::kValid;
  }
  return SessionCheck::kExpired;
}

Json ReadVersionsReply(const std::string& body) {
  std::optional<Json> parsed = ParseJsonDocument(body, kMaxReplyBytes);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

void VersionsWorker(platform::WindowId window) {
  std::string body;
  HttpGet(kVersionsPath, "", &body);
  Post<UM_VERSIONS_RESULT>(window, 0, ReadVersionsReply(body));
}

void StartVersionsQuery() {
  const platform::WindowId window = MainWindow();
  // Without a worker the rows keep showing what is installed, as when the server is away.
  StartWorker([window] { VersionsWorker(window); });
}

}  // namespace net
