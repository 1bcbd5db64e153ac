// A child process for the command runner's tests:
//   child_helper exit N         ends with code N
//   child_helper sleep MS       sleeps, then ends with 0
//   child_helper touch FILE MS  sleeps, then creates FILE (shows whether it was ended)
//   child_helper hold-lock FILE STOP   holds a lock on FILE until the file STOP exists
//   child_helper install ORIGIN TOKEN COMMUNITY   installs the glider from the server at
//                               ORIGIN, as the program does, and dies at once with code 3
//                               (as if killed) when the first bytes of the download are
//                               on disk
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/state.h"
#include "net/transport.h"
#include "packages/install.h"
#include "platform/fs.h"

using namespace core;
using namespace net;
using namespace packages;

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "exit" && argc > 2) return std::atoi(argv[2]);
  if (verb == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (verb == "touch" && argc > 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    std::ofstream(argv[2]) << "still alive";
    return 0;
  }
  if (verb == "hold-lock" && argc > 3) {
    platform::FileLock lock;
    if (!lock.TryLock(argv[2])) return 2;
    // Until the test says stop, and never past its own limit.
    for (int i = 0; i < 6000 && !platform::PathExists(argv[3]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  if (verb == "install" && argc > 4) {
    Transport().origin = argv[2];
    gState.token = argv[3];
    gState.community = argv[4];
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
  return 100;
}
