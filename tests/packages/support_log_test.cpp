// The support log of a session as a user would send it: sign-in, an install whose
// connection is cut and resumed, an archive refused; each step and cause in order, and
// neither the password nor the token anywhere in it.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/messages.h"
#include "core/state.h"
#include "net/account.h"
#include "net/transport.h"
#include "packages/commands.h"
#include "packages/install.h"
#include "packages/local_archive.h"
#include "packages/removal.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"

using namespace core;
using namespace net;
using namespace packages;
using namespace testing_support;

namespace {

// Fixture for log tests. Each test gets its own temp folder, app-data folder, Community folder and
// a log under dir_/logs. The log is started last in SetUp and stopped first in TearDown, so it
// stays open for the whole test body.
class SupportLogTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    // Every temp variable points at temp_, so a temporary file a command leaves behind shows up in
    // ListFolder(temp_.path()) in ACommandsErrorOutputIsKept.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env_.Set(name, temp_.path());
    UseAppDataFolder(dir_.Join("Roaming"));
    gState.community = dir_.MakeDir("Community");
    // DownloadRetries() is shared by all tests. A 1 ms first delay keeps the cut-and-resume case
    // fast, and TearDown resets it to a default RetryPolicy so later tests see normal delays.
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
    StartLog(dir_.Join("logs"));
  }
  void TearDown() override {
    // The log is stopped before the environment and the server are torn down, in the reverse order
    // of SetUp.
    StopLog();
    DownloadRetries() = RetryPolicy();
    env_.Restore();
    VendorServerTest::TearDown();
  }
  TempDir dir_;
  TempDir temp_;
  EnvOverrides env_;
};

}  // namespace

// The session runs in order: a sign-in through the worker, an install whose download is cut once
// and resumed, a second install refused for an unsafe member, then removal. The log is then read
// once and checked for every step and for both secrets.
TEST_F(SupportLogTest, NamesEachStepAndCauseAndNoSecret) {
  const std::string password = "glide-2024";
  platform::WindowId sink = platform::CreateMessageSink();
  // The worker reports by posting UM_SIGNIN_RESULT to the sink. The test waits up to 5000 ms for
  // it, and an empty payload means the sign-in succeeded.
  SignInWorker(std::make_unique<SignInJob>(SignInJob{sink, "demo", password}));
  platform::PostedMessage message;
  ASSERT_TRUE(platform::WaitForPosted(sink, 5000, &message));
  EXPECT_EQ(*TakePayload<UM_SIGNIN_RESULT>(message.payload), "");
  platform::DestroyMessageSink(sink);
  // The token is copied after sign-in so the finished log can be searched for it.
  const std::string token = gState.token;
  ASSERT_FALSE(token.empty());

  PadArchive("qvtr", 4);
  // One fault cuts the download after 1 << 20 = 1048576 bytes. That number reappears below in the
  // "download cut at 1048576 B" and "Range: bytes=1048576-" steps, which show the resume asked for
  // the rest from that offset.
  AddFault({{"endpoint", "download"}, {"mode", "cut"}, {"bytes", 1 << 20}, {"count", 1}});
  ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
  // A member named "../evil.txt" climbs out of the package folder. The second install must refuse
  // it, giving "verdict unsafe member" in the log, and keep the previous version.
  ServeArchive("qvtr", MakeZip({{"voraruravovi-airport-qvtr-brindlemoor/m.json", "{}"},
                                {"../evil.txt", "x"}}));
  ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr),
            "Invalid download (damaged or unsafe archive). The previous version is still "
            "installed.");
  ASSERT_EQ(RemoveProduct(1), "");
  // Lines may still be buffered; FlushLog puts them on disk before the file is read.
  FlushLog();

  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  if (!GetEnv("ORVANE_SHOW_LOG").empty()) std::printf("%s", log.c_str());
  EXPECT_EQ(log.find(password), std::string::npos) << "the password";
  EXPECT_EQ(log.find(token), std::string::npos) << "the token";
  // Each step, in the order it happened.
  const std::vector<std::string> steps = {
      "INFO net: POST /wp-json/",
      "INFO account: signed in as demo",
      "INFO install qvtr: start: installed unknown, ",
      "INFO net: GET /wp-json/calyra2/v1/download?file=qvtr: 200, 1048576 B in ",
      "WARN install qvtr: download cut at 1048576 B (",
      "): retry 1 of ",
      "INFO install qvtr: phase Connection lost, resuming\xE2\x80\xA6",
      "Range: bytes=1048576-",
      "INFO install qvtr: ranges not used: nothing installed to reuse and no part left out",
      "INFO install qvtr: archive checked: safe, 5 member(s)",
      "INFO command: ",
      "INFO install qvtr: extracted and verified in ",
      "INFO install qvtr: in place in the Community folder",
      "INFO install qvtr: installed ",
      "ERROR install qvtr: failed after ",
      "\"Invalid download (damaged or unsafe archive). The previous version is still "
      "installed.\" (unsafe archive, ",
      "verdict unsafe member",
      "INFO remove qvtr: removed",
  };
  // The steps are fragments, not whole lines, and each is looked for after the one before it. An
  // empty result means all were found in that order.
  EXPECT_EQ(MissingInOrder(log, steps), "") << log;
}

namespace {

// Installed as gState.hooks.runProcess. Any command whose argv[0] is "bsdtar" fails with exit code
// 1 without running; every other command runs normally.
int gFailingExtractor(const platform::SystemCommand& command, uint32_t limit) {
  if (!command.argv.empty() && command.argv[0] == "bsdtar") return 1;
  return platform::RunProcess(command, limit);
}

}  // namespace

// The failures a user meets most: the line on screen is short, the log holds the cause.
TEST_F(SupportLogTest, TheCommonFailuresLeaveTheirCause) {
  // A token is issued directly, so these cases skip the sign-in worker.
  gState.token = IssueToken("demo");
  // Some cases point Transport at a dead port. The origin saved here is put back after each case.
  const std::string origin = Transport().origin;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string shown;
    std::vector<std::string> logged;
    // The default does nothing; only the file-in-use case needs to release something after the
    // install.
    std::function<void()> after = [] {};
  };
#ifdef _WIN32
  // A window of Explorer (or the simulator) holding the installed package's folder open.
  static HANDLE held = INVALID_HANDLE_VALUE;
#endif
  const Case cases[] = {
      {"no connection",
       [] { Transport().origin = "http://127.0.0.1:1"; },
       "Cannot reach the server (connection refused): check the connection.",
       {"WARN net: GET /wp-json/calyra2/v1/download?file=qvtr: Cannot reach the server "
        "(connection refused)",
        "(download failed, connection refused)"}},
      {"401",
       [] {
         // Count 2: both the first request and the single retry ("asking once more") get 401, so
         // the install ends refused.
         AddFault({{"endpoint", "download"}, {"mode", "unauthorized"}, {"count", 2}});
       },
       "Download access denied (401). Please contact support if this persists.",
       {"download?file=qvtr: 401", "WARN install qvtr: download refused (401): asking once more",
        "(download access denied)"}},
      {"damaged archive",
       [] {
         // Cutting the zip to its first 40 bytes leaves an archive that cannot be read, which
         // gives "verdict unreadable".
         ServeArchive("qvtr",
                      MakeZip({{"voraruravovi-airport-qvtr-brindlemoor/m", "{}"}}).substr(0, 40));
       },
       "Invalid download (damaged or unsafe archive).",
       {"(unsafe archive, verdict unreadable)"}},
      {"simulator running",
       [] {
         // The process list reports one process, id 7, with the simulator's executable name, so
         // the install stops before downloading.
         gState.hooks.listProcesses = [] {
           return std::vector<platform::ProcessEntry>{{7, "FlightSimulator.exe"}};
         };
       },
       "Microsoft Flight Simulator is running (FlightSimulator.exe). Close it, then try again.",
       {"(simulator running, program FlightSimulator.exe)"}},
      {"extraction failure",
       [] { gState.hooks.runProcess = gFailingExtractor; },
       "Extraction failed (exit 1).",
       {"WARN command: ", " -xf ", ": exit 1 after ",
        "room for the install: ", "(extraction failed, code 1)"}},
#ifdef _WIN32
      // Windows refuses to move a file another program has open; Linux does not. The
      // repair must replace it: it was changed.
      {"file in use",
       [this] {
         // A first install gives the repair something to replace. The readme is then changed so it
         // must be rewritten, and it is opened with read and write sharing but no delete sharing,
         // so Windows refuses to move it.
         ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
         const std::string readme =
             gState.community + "\\voraruravovi-airport-qvtr-brindlemoor\\readme.txt";
         ASSERT_TRUE(platform::ReplaceFileBytes(readme, "changed by hand"));
         held = CreateFileW(Utf8ToWide(readme).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(held, INVALID_HANDLE_VALUE);
       },
       "Could not replace the installed version (a file may be in use by MSFS). The previous "
       "version is still installed.",
       {"(replace failed, file error in use)"},
       [] { CloseHandle(held); }},
#endif
  };
  // Hooks are copied once and restored after every case, so one case's process hooks never leak
  // into the next.
  const StateHooks hooks = gState.hooks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    c.arrange();
    const std::string shown = InstallProduct(1, InstallOptions(), nullptr);
    // after runs before the origin and hooks are restored, so the held handle is closed before the
    // next case starts.
    c.after();
    Transport().origin = origin;
    gState.hooks = hooks;
    // Only a prefix is compared, because the line shown may carry further text after the cause.
    EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown);
    FlushLog();
    const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
    // The log accumulates across cases. The last failure line, and the last start line before it,
    // bound this case's install, and causes are searched from that start onward.
    const size_t failed = log.rfind("ERROR install qvtr: failed after ");
    ASSERT_NE(failed, std::string::npos);
    const size_t start = log.rfind("INFO install qvtr: start: ", failed);
    for (const std::string& cause : c.logged) {
      EXPECT_NE(log.find(cause, start), std::string::npos) << cause << "\n" << log.substr(start);
    }
  }
}

TEST_F(SupportLogTest, ACommandsErrorOutputIsKept) {
  // The same command is given as a Windows command line and as a POSIX argv. Each writes "tar:
  // cannot open" to standard error and exits with 3.
  const platform::SystemCommand command = {"cmd.exe /c \"echo tar: cannot open 1>&2 & exit 3\"",
                                           {"sh", "-c", "echo 'tar: cannot open' >&2; exit 3"}};
  EXPECT_EQ(RunCommand(command, 10000), 3);
  FlushLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  EXPECT_NE(log.find(": exit 3 after "), std::string::npos) << log;
  EXPECT_NE(log.find("; error output: tar: cannot open"), std::string::npos) << log;
  // The captured error output must not stay in the temp folder once it is logged.
  EXPECT_EQ(ListFolder(temp_.path()), "") << "the error file is gone";
}

// A failure the window follows with "Details are in the log." is in the log, wherever it
// came from, a dropped archive's included.
TEST_F(SupportLogTest, EveryFailureShownIsLogged) {
  const std::string dropped = dir_.Join("airport.zip");
  // One member carries a local extra field that the archive check refuses, giving "verdict
  // forbidden extra field".
  dir_.WriteFile("airport.zip",
                 MakeZip({{"voraruravovi-airport-qvtr-brindlemoor/manifest.json", "{}"},
                          {.name = "voraruravovi-airport-qvtr-brindlemoor/a",
                           .data = "x",
                           .localExtra = ExtraField(0x6c78, "/home/user")}}));
  EXPECT_EQ(InstallFromLocalArchive(1, InstallOptions(), dropped, nullptr),
            "Invalid download (damaged or unsafe archive).");
  FlushLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  // A dropped archive's failure line names its file in native path form instead of a download.
  EXPECT_NE(log.find("ERROR install qvtr: from " + platform::NativePath(dropped) +
                     ": \"Invalid download (damaged or unsafe archive).\" (unsafe archive, "
                     "verdict forbidden extra field)"),
            std::string::npos)
      << log;
}

// What an archive says is data in the log: a manifest's version with control characters and
// 300 kB of text makes no line longer than a line may be, and no byte that moves a terminal.
TEST_F(SupportLogTest, AnArchivesTextIsLoggedAsData) {
  gState.token = IssueToken("demo");
  const std::string hostile =
      std::string("1.0\x1b[2J\x07\x0b\xC2\x85\xE2\x80\xA8") + std::string(300000, '9');
  // nlohmann::json escapes the control bytes in the manifest text, but the parsed version string
  // handed to the installer holds them raw again.
  const nlohmann::json manifest = {{"package_version", hostile}};
  ServeArchive("qvtr",
               MakeZip({{"voraruravovi-airport-qvtr-brindlemoor/manifest.json", manifest.dump()}}));
  // Announcing "99" makes the installed version disagree with the announcement, so the install
  // returns a message and the hostile version text reaches the log.
  gState.newestVersions[1] = "99";
  EXPECT_FALSE(InstallProduct(1, InstallOptions(), nullptr).empty()) << "not what was announced";
  FlushLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  size_t longest = 0;
  // Each line's length runs from at to the next newline; a final line without a newline runs to
  // the end of the log.
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    longest = std::max(longest, (end == std::string::npos ? log.size() : end) - at);
    at = end == std::string::npos ? log.size() : end + 1;
  }
  // 16 KiB is far below the 300000 repeated digits, so this only passes if long text is cut short.
  EXPECT_LT(longest, 16u * 1024);
  for (const char c : {'\x1b', '\x07', '\x0b'}) EXPECT_EQ(log.find(c), std::string::npos) << +c;
  EXPECT_EQ(log.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(log.find("\xE2\x80\xA8"), std::string::npos);
  // The bytes must appear escaped as text, in exactly this form.
  EXPECT_NE(log.find("1.0\\x1b[2J\\x07\\x0b\\u0085\\u2028"), std::string::npos);
}
