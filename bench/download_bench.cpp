// Downloads one file with DownloadToFile and prints the seconds it took and the peak
// resident memory of the process: "seconds=S peak_rss_kib=K bytes=B".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "net/transport.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ORIGIN PATH OUTPUT\n", argv[0]);
    return 2;
  }
  Transport().origin = argv[1];
  uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  const int status = DownloadToFile(argv[2], argv[3],
                                    [&](int, uint64_t done, uint64_t, uint64_t) { bytes = done; });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("status=%d seconds=%.3f peak_rss_kib=%ld bytes=%llu\n", status, seconds,
              usage.ru_maxrss, static_cast<unsigned long long>(bytes));
  return status == 200 ? 0 : 1;
}
