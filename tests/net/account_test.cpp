#include "net/account.h"

#include <gtest/gtest.h>

#include "core/json_util.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "net/transport.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"

using namespace core;
using namespace net;

using namespace testing_support;

namespace {

class AccountTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    UseAppDataFolder(dir_.Join("Roaming"));
    sink_ = platform::CreateMessageSink();
    gState.mainWindow = sink_;
  }
  void TearDown() override {
    if (sink_) platform::DestroyMessageSink(sink_);
    VendorServerTest::TearDown();
  }

  // Waits for the next message; its payload is handed to the caller.
  platform::PostedMessage Next(uint32_t timeoutMs = 15000) {
    platform::PostedMessage message;
    EXPECT_TRUE(platform::WaitForPosted(sink_, timeoutMs, &message)) << "no message posted";
    return message;
  }
  // The text of the next message, a sign-in result.
  std::string NextSignInText() {
    platform::PostedMessage message = Next();
    EXPECT_EQ(message.message, UM_SIGNIN_RESULT);
    const std::unique_ptr<std::string> text = TakePayload<UM_SIGNIN_RESULT>(message.payload);
    return text ? *text : "<none>";
  }
  std::string SignIn(const std::string& user, const std::string& password) {
    SignInWorker(std::make_unique<SignInJob>(SignInJob{sink_, user, password}));
    return NextSignInText();
  }
  std::string SavedSettings() { return ReadBytes(dir_.Join("Roaming/orvane/installer.json")); }

  TempDir dir_;
  platform::WindowId sink_ = nullptr;
};

}  // namespace

TEST(SignInBody, CompactPasswordThenUsername) {
  EXPECT_EQ(SignInRequestBody("d\xC3\xA9mo \"x\"", "p\\w\n"),
            "{\"password\":\"p\\\\w\\n\",\"username\":\"d\xC3\xA9mo \\\"x\\\"\"}");
}

TEST_F(AccountTest, SignInWithTheDemoAccountStoresAndSavesTheSession) {
  EXPECT_EQ(SignIn("demo", "glide-2024"), "");
  EXPECT_FALSE(gState.token.empty());
  EXPECT_EQ(gState.username, "Demo Pilot");
  EXPECT_NE(SavedSettings().find("\"token\": \"" + gState.token + "\""), std::string::npos);
  const nlohmann::json request = ServerRequests().back();
  EXPECT_EQ(request["body"], "{\"password\":\"glide-2024\",\"username\":\"demo\"}");
  EXPECT_FALSE(request["headers"].contains("authorization"));
}

const std::string kHugeReply =
    "{\"success\": true, \"token\": \"" + std::string(2u << 20, 't') + "\"}";
const std::string kLongToken = "{\"success\": true, \"token\": \"" + std::string(9000, 't') + "\"}";
const std::string kDeepReply =
    "{\"token\": \"T\", \"x\": " + std::string(100, '[') + std::string(100, ']') + "}";

TEST_F(AccountTest, SignInResultsForEveryAnswer) {
  struct Case {
    const char* name;
    nlohmann::json fault;  // null: the server answers normally
    const char* password;
    const char* result;
    const char* token;     // token afterwards
    const char* username;  // username afterwards
    bool saved;
  };
  using J = nlohmann::json;
  auto reply = [](int status, const char* body) {
    return J{
        {"endpoint", "auth"}, {"mode", "status"}, {"status", status}, {"body", body}, {"count", 1}};
  };
  const Case cases[] = {
      {"wrong password", nullptr, "nope", "Incorrect username or password.", "", "", false},
      {"403", J{{"endpoint", "auth"}, {"mode", "forbidden"}, {"count", 1}}, "glide-2024",
       "Incorrect username or password.", "", "", false},
      {"refusal with a message", reply(200, "{\"success\": false, \"message\": \"Suspended.\"}"),
       "x", "Suspended.", "", "", false},
      {"refusal without a message", reply(200, "{\"success\": false}"), "x", "Login failed.", "",
       "", false},
      {"token alone accepts", reply(200, "{\"token\": \"T1\"}"), "x", "", "T1", "typed", true},
      {"token beats success false", reply(200, "{\"success\": false, \"token\": \"T2\"}"), "x", "",
       "T2", "typed", true},
      {"success alone accepts with no token", reply(200, "{\"success\": true}"), "x", "", "",
       "typed", true},
      {"server error", J{{"endpoint", "auth"}, {"mode", "server_error"}, {"count", 1}}, "x",
       "Connection error (HTTP 500).", "", "", false},
      {"200 with an empty body", reply(200, ""), "x", "Connection error (HTTP 200).", "", "",
       false},
      {"plain text", reply(200, "Welcome!"), "x", "Invalid server response.", "", "", false},
      {"text after the JSON", reply(200, "{\"token\": \"T\"} x"), "x", "Invalid server response.",
       "", "", false},
      {"array", reply(200, "[1]"), "x", "Invalid server response.", "", "", false},
      {"success not a boolean", reply(200, "{\"success\": \"yes\"}"), "x",
       "Invalid server response.", "", "", false},
      {"token not a string", reply(200, "{\"token\": 5}"), "x", "Invalid server response.", "", "",
       false},
      {"message not a string", reply(200, "{\"message\": 5}"), "x", "Invalid server response.", "",
       "", false},
      {"user name not a string", reply(200, "{\"token\": \"T3\", \"username\": 7}"), "x",
       "Invalid server response.", "T3", "", false},
      // No reply and no token of this size is kept, let alone saved in the settings.
      {"a reply past the limit", reply(200, kHugeReply.c_str()), "x", "Invalid server response.",
       "", "", false},
      {"a token past the limit", reply(200, kLongToken.c_str()), "x", "Invalid server response.",
       "", "", false},
      {"nested past the limit", reply(200, kDeepReply.c_str()), "x", "Invalid server response.", "",
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInstallerState();
    TempDir fresh;
    UseAppDataFolder(fresh.Join("Roaming"));
    ResetServer();
    if (!c.fault.is_null()) AddFault(c.fault);
    EXPECT_EQ(SignIn(c.fault.is_null() ? "demo" : "typed", c.password), c.result);
    EXPECT_EQ(gState.token, c.token);
    EXPECT_EQ(gState.username, c.username);
    EXPECT_EQ(platform::PathExists(fresh.Join("Roaming/orvane/installer.json")), c.saved);
  }
  UseAppDataFolder(dir_.Join("Roaming"));
}

// Without a reply the text says what went wrong on the way, where the platform can tell.
TEST_F(AccountTest, SignInWithoutAReplySaysWhy) {
  const std::string origin = Transport().origin;
  Transport().origin = "http://127.0.0.1:1";
  StartLog(dir_.Join("logs"));
  EXPECT_EQ(SignIn("demo", "glide-2024"),
            "Cannot reach the server (connection refused): check the connection.");
  Transport().origin = origin;
  EXPECT_EQ(SignIn("demo", "wrong"), "Incorrect username or password.");
  StopLog();
  // The log tells a connection that failed from a server that said no.
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  EXPECT_NE(log.find("WARN account: sign-in as demo failed, no connection: Cannot reach the "
                     "server (connection refused)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN account: sign-in as demo refused: Incorrect username or password."),
            std::string::npos);
  EXPECT_EQ(log.find("demo refused: Cannot reach"), std::string::npos) << log;
  AddFault({{"endpoint", "auth"}, {"mode", "close"}, {"count", 1}});
  EXPECT_EQ(SignIn("demo", "glide-2024"),
            "Cannot reach the server (the connection was closed): check the connection.");
  AddFault({{"endpoint", "auth"}, {"mode", "stall"}, {"seconds", 3}, {"count", 1}});
  Transport().limits.receiveMs = 500;
  EXPECT_EQ(SignIn("demo", "glide-2024"),
            "Cannot reach the server (timed out): check the connection.");
  Transport().origin = ServerTlsOrigin();  // a certificate nobody here vouches for
  EXPECT_EQ(SignIn("demo", "glide-2024"),
            "Cannot reach the server (secure connection failed): check the connection.");
}

// A refusal that quotes what the user typed never puts the password into the log, whatever
// its length; the rest of the reply is kept where the password can be told from its words.
TEST_F(AccountTest, ARefusalThatQuotesThePasswordNeverLogsIt) {
  struct Case {
    const char* password;
    const char* logged;  // what the log says after "refused: "
  };
  const Case cases[] = {
      {"a", "(the server's reply quotes the password; not logged)"},
      {"hunter2", "(the server's reply quotes the password; not logged)"},
      {"glider-wing", "Bad password [password] for this account."},
      {"Qw7rTy9uIo2pAs5dFg8hJk1lZx", "Bad password [password] for this account."},
  };
  StartLog(dir_.Join("logs"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string message = std::string("Bad password ") + c.password + " for this account.";
    AddFault({{"endpoint", "auth"},
              {"mode", "status"},
              {"status", 200},
              {"body", nlohmann::json{{"success", false}, {"message", message}}.dump()},
              {"count", 1}});
    EXPECT_EQ(SignIn("pilot", c.password), message) << "the user is shown what the server said";
  }
  StopLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  for (const Case& c : cases) {
    EXPECT_NE(log.find(std::string("sign-in as pilot refused: ") + c.logged), std::string::npos)
        << log;
    if (std::string(c.password).size() > 1) {
      EXPECT_EQ(log.find(c.password), std::string::npos) << c.password << " in " << log;
    }
  }
}

TEST_F(AccountTest, SessionCheckExpiresOnlyOnValidFalse) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    bool revoke;
    const char* result;
  };
  using J = nlohmann::json;
  auto reply = [](int status, const char* body) {
    return J{{"endpoint", "validate"},
             {"mode", "status"},
             {"status", status},
             {"body", body},
             {"count", 1}};
  };
  const Case cases[] = {
      {"valid", nullptr, false, ""},
      {"revoked", nullptr, true, "expired"},  // the only kExpired
      {"server error", J{{"endpoint", "validate"}, {"mode", "server_error"}}, true, ""},
      {"WordPress error object", J{{"endpoint", "validate"}, {"mode", "wp_error"}}, true, ""},
      {"valid not a boolean", reply(200, "{\"valid\": \"no\"}"), true, ""},
      {"empty body", reply(200, ""), true, ""},
      {"not JSON", reply(200, "valid=false"), true, ""},
      {"no connection", J{{"endpoint", "validate"}, {"mode", "close"}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    gState.token = IssueToken("demo");
    gState.username = "Demo Pilot";
    if (c.revoke) RevokeToken(gState.token);
    if (!c.fault.is_null()) AddFault(c.fault);
    const std::string token = gState.token;
    StartSessionCheck();
    const platform::PostedMessage posted = Next();
    EXPECT_EQ(posted.message, UM_SESSION_RESULT);
    EXPECT_EQ(posted.payload, nullptr);
    const bool expired = std::string(c.result) == "expired";
    EXPECT_EQ(posted.wParam,
              static_cast<uintptr_t>(expired ? SessionCheck::kExpired : SessionCheck::kValid));
    EXPECT_EQ(gState.token, expired ? "" : token);
    EXPECT_EQ(gState.username, expired ? "" : "Demo Pilot");
    if (expired) {
      EXPECT_NE(SavedSettings().find("\"token\": \"\""), std::string::npos);
    }
  }
}

TEST_F(AccountTest, SessionCheckWithoutTokenStartsNothing) {
  StartSessionCheck();
  platform::PostedMessage message;
  EXPECT_FALSE(platform::WaitForPosted(sink_, 300, &message));
  EXPECT_TRUE(ServerRequests().empty());
}

TEST_F(AccountTest, VersionsPostsParsedReplyOrNull) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    nlohmann::json want;
  };
  using J = nlohmann::json;
  const Case cases[] = {
      {"catalog", nullptr,
       J{{"calyra_version", "1.2.0"}, {"nimbra_version", "1.1.0"}, {"qvtr_version", "1.0.3"}}},
      {"one member",
       J{{"endpoint", "versions"},
         {"mode", "status"},
         {"status", 200},
         {"body", "{\"calyra_version\": \"1.3.0\"}"}},
       J{{"calyra_version", "1.3.0"}}},
      {"not an object is passed on", J{{"endpoint", "versions"}, {"mode", "versions_not_object"}},
       J::array({J{
           {"calyra_version", "1.2.0"}, {"nimbra_version", "1.1.0"}, {"qvtr_version", "1.0.3"}}})},
      {"status not looked at",
       J{{"endpoint", "versions"},
         {"mode", "status"},
         {"status", 503},
         {"body", "{\"qvtr_version\": \"2.0\"}"}},
       J{{"qvtr_version", "2.0"}}},
      {"HTML page", J{{"endpoint", "versions"}, {"mode", "not_found_html"}}, nullptr},
      {"no connection", J{{"endpoint", "versions"}, {"mode", "close"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    if (!c.fault.is_null()) AddFault(c.fault);
    StartVersionsQuery();
    platform::PostedMessage message = Next();
    EXPECT_EQ(message.message, UM_VERSIONS_RESULT);
    std::unique_ptr<Json> value = TakePayload<UM_VERSIONS_RESULT>(message.payload);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.want);
    EXPECT_FALSE(ServerRequests().back()["headers"].contains("authorization"));
  }
}
