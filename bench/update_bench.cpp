// One install of the main glider from a vendor server, as the program runs it (by ranges
// where the server serves them), or the checksum scan of an installed package against a
// plain read of the same files. Prints "seconds=S plan_seconds=P cleanup_seconds=C
// peak_kib=K": until the install returned ("Done."), of it the plan (the installed files
// checked), the replaced version's deletion after it, and the process's peak memory.
//   update_bench install ORIGIN TOKEN COMMUNITY [unticked]
//   update_bench whats-new ORIGIN TOKEN COMMUNITY   what's new of the server's archive, as
//       an update to the installed version would read it: "seconds=S spent=B requests=R
//       update_bytes=U headline=..."
//   update_bench scan FOLDER [crc|read]   (both by default, the checksums first)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#endif

#include "core/state.h"
#include "packages/install.h"
#include "packages/own_folders.h"
#include "packages/range_plan.h"
#include "packages/recovery.h"
#include "packages/staging.h"
#include "packages/tree_check.h"
#include "packages/update_preview.h"
#include "platform/fs.h"

using namespace core;
using namespace net;
using namespace packages;

namespace {

long PeakKib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#endif
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void Files(const std::string& folder, std::vector<std::string>* files) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(folder, &entries);
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.isDirectory) {
      Files(path, files);
    } else {
      files->push_back(path);
    }
  }
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "install" && argc >= 5) {
    Transport().origin = argv[2];
    // ORVANE_BENCH_LIMIT_KBPS: the user's download limit, as the settings would set it.
    if (const char* limit = std::getenv("ORVANE_BENCH_LIMIT_KBPS")) {
      gState.downloadLimitKBps = static_cast<uint32_t>(std::strtoul(limit, nullptr, 10));
    }
    gState.token = argv[3];
    gState.community = argv[4];
    InstallOptions options;
    if (argc > 5 && std::string(argv[5]) == "unticked") {
      options.flags[kOptionMedia] = false;
      for (int k = 0; k < 16; ++k)
        options.flags[static_cast<size_t>(kOptionFirstVoice + k)] = false;
    }
    // As the program runs it: the replaced version goes after "Done.".
    DeleteReplacedInBackground();
    std::string plan;
    // The plan's span: from its first phase line to the line that says what it fetches.
    double planStart = -1;
    double planSeconds = 0;
    const auto start = std::chrono::steady_clock::now();
    // ORVANE_BENCH_PHASES=1: every phase line with its time, on stderr.
    const bool phases = std::getenv("ORVANE_BENCH_PHASES") != nullptr;
    const PhaseCallback phase = [&](const std::string& line) {
      if (phases) std::fprintf(stderr, "%8.3f %s\n", Seconds(start), line.c_str());
      const bool checking = line.rfind("Checking installed files", 0) == 0;
      if (checking && planStart < 0) planStart = Seconds(start);
    };
    const std::string result =
        InstallProduct(0, options, nullptr, phase, [&](const std::string& line) {
          if (phases) std::fprintf(stderr, "%8.3f %s\n", Seconds(start), line.c_str());
          if (planStart >= 0 && plan.empty()) planSeconds = Seconds(start) - planStart;
          plan = line;
        });
    const double done = Seconds(start);
    WaitForCleanUps();
    std::printf(
        "seconds=%.3f plan_seconds=%.3f cleanup_seconds=%.3f peak_kib=%ld result=%s plan=%s\n",
        done, planSeconds, Seconds(start) - done, PeakKib(), result.empty() ? "ok" : result.c_str(),
        plan.empty() ? "whole" : plan.c_str());
    return result.empty() ? 0 : 1;
  }
  if (verb == "whats-new" && argc >= 5) {
    Transport().origin = argv[2];
    gState.token = argv[3];
    gState.community = argv[4];
    // Any version newer than the installed one: the server's archive is then the update.
    gState.newestVersions[0] = "99.0";
    const auto start = std::chrono::steady_clock::now();
    std::optional<UpdatePreview> preview = ReadUpdatePreview(0, InstallOptions());
    const double seconds = Seconds(start);
    if (!preview) return 1;
    const std::string update = DownloadSizeText(preview->fetchBytes);
    const unsigned long long spent = preview->spentBytes;
    const int requests = preview->requests;
    KeepUpdatePreview(0, std::move(*preview));
    const std::optional<PreviewLine> line = CurrentPreviewLine(0);
    std::printf("seconds=%.3f spent=%llu requests=%d update=%s headline=%s\n", seconds, spent,
                requests, update.c_str(), line ? line->headline.c_str() : "");
    return 0;
  }
  if (verb == "scan" && argc >= 3) {
    const std::string only = argc > 3 ? argv[3] : "";
    std::vector<std::string> files;
    Files(argv[2], &files);
    auto start = std::chrono::steady_clock::now();
    uint32_t sum = 0;
    // The planner's own scan: every file's checksum, two readers at a time.
    for (const std::optional<uint32_t>& value :
         FileCrc32s(only == "read" ? std::vector<std::string>() : files)) {
      if (value) sum ^= *value;
    }
    const double scan = Seconds(start);
    start = std::chrono::steady_clock::now();
    std::vector<char> buffer(1 << 20);
    uint64_t bytes = 0;
    for (const std::string& file : only == "crc" ? std::vector<std::string>() : files) {
      std::FILE* f = std::fopen(file.c_str(), "rb");
      if (!f) continue;
      for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) bytes += n;
      std::fclose(f);
    }
    const double read = Seconds(start);
    std::printf("crc_seconds=%.3f read_seconds=%.3f files=%zu bytes=%llu (%08x)\n", scan, read,
                files.size(), static_cast<unsigned long long>(bytes), sum);
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s install ORIGIN TOKEN COMMUNITY [unticked] | scan FOLDER [crc|read]\n",
               argv[0]);
  return 2;
}
