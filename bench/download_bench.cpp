// Downloads one file and prints the seconds it took and the peak resident memory of the
// process: "status=N seconds=S peak_rss_kib=K bytes=B".
//   download_bench ORIGIN PATH OUTPUT           DownloadToFile
//   download_bench ORIGIN PATH OUTPUT resume    DownloadResumable of a file whose first
//       half is already there (it downloads the whole once, keeps the first half, then
//       times the download that continues it)
//   download_bench ORIGIN PATH OUTPUT pause     DownloadResumable paused after 2 s (as the
//       row's Pause does), then resumed: "pause_ms=M after_pause=A kept=K later=L" (how long
//       the download took to stop, the bytes received after the pause was asked, the bytes
//       kept, the bytes received in the second after it stopped), then the resume's line
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/state.h"
#include "net/download.h"
#include "net/rate_limit.h"
#include "net/stop.h"
#include "net/transport.h"
#include "platform/fs.h"

using namespace core;
using namespace net;

namespace {

// Bytes the transport has received so far (every piece passes the limiter).
uint64_t Received() { return DownloadLimiter().counted(); }

// The pause as the row's button asks for it, timed from the request to the transfer's end.
int Pause(const char* path, const char* output) {
  using Clock = std::chrono::steady_clock;
  platform::DeleteFileAt(output);
  std::atomic<bool> pause{false};
  int status = 0;
  std::thread download([&] {
    const StopScope stop(&pause);
    status = DownloadResumable(path, output, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const uint64_t atPause = Received();
  const auto asked = Clock::now();
  pause = true;
  download.join();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  const uint64_t stopped = Received();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  uint64_t kept = 0;
  platform::FileSize(output, &kept);
  std::printf("status=%d pause_ms=%.1f after_pause=%llu kept=%llu later=%llu\n", status, ms,
              static_cast<unsigned long long>(stopped - atPause),
              static_cast<unsigned long long>(kept),
              static_cast<unsigned long long>(Received() - stopped));
  return status == kStopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool resume = argc == 5 && std::string(argv[4]) == "resume";
  const bool pause = argc == 5 && std::string(argv[4]) == "pause";
  if (argc != 4 && !resume && !pause) {
    std::fprintf(stderr, "usage: %s ORIGIN PATH OUTPUT [resume|pause]\n", argv[0]);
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
  if (pause && Pause(argv[2], argv[3]) != 0) return 1;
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
  const int status = resume || pause ? DownloadResumable(argv[2], argv[3], progress)
                                     : DownloadToFile(argv[2], argv[3], progress);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("status=%d seconds=%.3f peak_rss_kib=%ld bytes=%llu resumed_from=%llu\n", status,
              seconds, usage.ru_maxrss, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(from));
  if (resume || pause) platform::DeleteFileAt(DownloadNotePath(argv[3]));
  return status == 200 ? 0 : 1;
}
