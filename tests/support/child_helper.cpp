// A child process for the command runner's tests:
//   child_helper exit N         ends with code N
//   child_helper sleep MS       sleeps, then ends with 0
//   child_helper touch FILE MS  sleeps, then creates FILE (shows whether it was ended)
//   child_helper hold-lock FILE STOP   holds a lock on FILE until the file STOP exists
//   child_helper hold-open FILE READY STOP   holds FILE open as a scanner or a viewer does
//                               (others may read it, not rename or delete it), creates
//                               READY, and closes it once the file STOP exists
//   child_helper install ORIGIN TOKEN COMMUNITY   installs the glider from the server at
//                               ORIGIN, as the program does, and dies at once with code 3
//                               (as if killed) when the first bytes of the download are
//                               on disk
//   child_helper slow-swap ORIGIN TOKEN COMMUNITY TEMP READY GO   installs the glider with
//                               TEMP as its temporary folder; in the middle of the swap (the
//                               old version set aside, the new one not yet in place) creates
//                               READY and waits until GO exists; writes the result's text
//                               (empty for success) to READY.result
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/glider_layout.h"
#include "core/state.h"
#include "net/transport.h"
#include "packages/catalog.h"
#include "packages/install.h"
#include "packages/swap_in_place.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/unicode.h"

using namespace core;
using namespace net;
using namespace packages;

namespace {

// The arguments as UTF-8, as the program's paths are: on Windows the narrow argv is in the
// ANSI code page, which mangles a Community folder's "é".
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argv;
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
  }
  return arguments;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::string gCommunity;
std::string gReady;
std::string gGo;
int (*gRunProcess)(const platform::SystemCommand&, uint32_t) = nullptr;

std::string StagedGlider() {
  return gCommunity + "/.orvane/staging_0_" + std::to_string(platform::CurrentProcessId()) + "/" +
         packages::kProducts[0].packageFolder;
}

// The simulator's check just before the swap: the staged new version gets an empty media
// folder, so that the swap deletes it with a command once the old version is set aside.
std::vector<platform::ProcessEntry> NoSimulatorAndAMediaFolder() {
  if (platform::IsDirectory(StagedGlider())) {
    platform::CreateDirectories(StagedGlider() + "/" + core::glider::kSoundCustomMedia);
  }
  return {};
}

// That command waits for the test, in the middle of the swap.
int WaitInTheSwap(const platform::SystemCommand& command, uint32_t limitMs) {
  if (command.argv.back().find("staging_0_") != std::string::npos &&
      platform::PathExists(StagedGlider()) && !platform::PathExists(gReady)) {
    platform::ReplaceFileBytes(gReady, "");
    for (int i = 0; i < 6000 && !platform::PathExists(gGo); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return gRunProcess(command, limitMs);
}

void UseTempFolder(const std::string& folder) {
#ifdef _WIN32
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    SetEnvironmentVariableW(name, Utf8ToWide(folder).c_str());
  }
#else
  setenv("TMPDIR", folder.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Utf8Arguments(argc, argv);
  argc = static_cast<int>(args.size());
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  const char* const* utf8 = pointers.data();
  const std::string verb = argc > 1 ? utf8[1] : "";
  if (verb == "exit" && argc > 2) return std::atoi(utf8[2]);
  if (verb == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(utf8[2])));
    return 0;
  }
  if (verb == "touch" && argc > 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(utf8[3])));
    std::ofstream(utf8[2]) << "still alive";
    return 0;
  }
  if (verb == "hold-lock" && argc > 3) {
    platform::FileLock lock;
    if (!lock.TryLock(utf8[2])) return 2;
    // Until the test says stop, and never past its own limit.
    for (int i = 0; i < 6000 && !platform::PathExists(utf8[3]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  if (verb == "hold-open" && argc > 4) {
#ifdef _WIN32
    HANDLE held = CreateFileW(Utf8ToWide(utf8[2]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
#else
    std::ifstream held(utf8[2]);
    if (!held) return 2;
#endif
    std::ofstream(utf8[3]) << "holding";
    for (int i = 0; i < 6000 && !platform::PathExists(utf8[4]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#ifdef _WIN32
    CloseHandle(held);
#endif
    return 0;
  }
  if (verb == "install" && argc > 4) {
    Transport().origin = utf8[2];
    gState.token = utf8[3];
    gState.community = utf8[4];
    // What the machine runs is no business of the test that starts this.
    gState.hooks.listProcesses = [] { return std::vector<platform::ProcessEntry>(); };
    std::atomic<int> result{-1};
    std::thread([&result] {
      result = InstallProduct(0, InstallOptions(), nullptr).empty() ? 0 : 1;
    }).detach();
    const std::string partial = DownloadPartialPath(0);
    while (result < 0) {
      uint64_t size = 0;
      if (platform::FileSize(partial, &size) && size > 0) std::_Exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
  }
  if (verb == "slow-swap" && argc > 7) {
    Transport().origin = utf8[2];
    gState.token = utf8[3];
    gState.community = gCommunity = utf8[4];
    UseTempFolder(utf8[5]);
    gReady = utf8[6];
    gGo = utf8[7];
    gRunProcess = gState.hooks.runProcess;
    gState.hooks.listProcesses = NoSimulatorAndAMediaFolder;
    gState.hooks.runProcess = WaitInTheSwap;
    // The swap of a whole staged package, whose middle this waits in.
    SwapUpdatesInPlace(false);
    const std::string text = InstallProduct(0, InstallOptions(), nullptr);
    return platform::ReplaceFileBytes(gReady + ".result", text) ? 0 : 1;
  }
  return 100;
}
