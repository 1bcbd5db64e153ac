// Runs ExtractProductArchive once for the main glider with every component chosen and
// prints "seconds=S": the install's work after the download.
//   extract_bench COMMUNITY ARCHIVE
#include <chrono>
#include <cstdio>

#include "core/state.h"
#include "packages/install.h"

using namespace core;
using namespace net;
using namespace packages;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COMMUNITY ARCHIVE\n", argv[0]);
    return 2;
  }
  gState.community = argv[1];
  const auto start = std::chrono::steady_clock::now();
  const std::string result = ExtractProductArchive(0, InstallOptions(), argv[2]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.3f result=%s\n", seconds, result.empty() ? "ok" : result.c_str());
  return result.empty() ? 0 : 1;
}
