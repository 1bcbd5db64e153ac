// Downloads one file and prints the seconds it took and the peak resident memory of the
// process: "status=N seconds=S peak_rss_kib=K bytes=B".
//   download_bench ORIGIN PATH OUTPUT           DownloadToFile
//   download_bench ORIGIN PATH OUTPUT resume    DownloadResumable of a file whose first
//       half is already there (it downloads the whole once, keeps the first half, then
//       times the download that continues it)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/state.h"
#include "net/transport.h"
#include "platform/fs.h"

using namespace core;
using namespace net;

int main(int argc, char** argv) {
  const bool resume = argc == 5 && std::string(argv[4]) == "resume";
  if (argc != 4 && !resume) {
    std::fprintf(stderr, "usage: %s ORIGIN PATH OUTPUT [resume]\n", argv[0]);
    return 2;
  }
  Transport().origin = argv[1];
  // ORVANE_BENCH_LIMIT_KBPS: the user's download limit, as the settings would set it.
  if (const char* limit = std::getenv("ORVANE_BENCH_LIMIT_KBPS")) {
    gState.downloadLimitKBps = static_cast<uint32_t>(std::strtoul(limit, nullptr, 10));
  }
  uint64_t bytes = 0;
  uint64_t from = 0;
  const auto progress = [&](int, uint64_t done, uint64_t, uint64_t resumed) {
    bytes = done;
    from = resumed;
  };
  if (resume) {
    platform::DeleteFileAt(argv[3]);
    if (DownloadResumable(argv[2], argv[3], nullptr) != 200) return 1;
    uint64_t size = 0;
    uint64_t time = 0;
    platform::FileSizeAndTime(argv[3], &size, &time);
    platform::OutputFile half(1);
    if (!half.OpenAt(argv[3], size / 2) || !half.Close()) return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int status = resume ? DownloadResumable(argv[2], argv[3], progress)
                            : DownloadToFile(argv[2], argv[3], progress);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("status=%d seconds=%.3f peak_rss_kib=%ld bytes=%llu resumed_from=%llu\n", status,
              seconds, usage.ru_maxrss, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(from));
  if (resume) platform::DeleteFileAt(DownloadNotePath(argv[3]));
  return status == 200 ? 0 : 1;
}
