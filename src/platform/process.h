// Running a system tool as a hidden child process with a time limit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kCommandNotStarted = -1;
inline constexpr int kCommandTimedOut = -2;

// One job for a system tool, in both forms: the Windows command line (quoting included,
// the program first) and the argument vector of the tool that does the same job elsewhere.
// Each platform runs its own form.
struct SystemCommand {
  std::string windowsLine;
  std::vector<std::string> argv;
  // Where the tool's error output goes (made or emptied first); empty: nowhere.
  std::string errorFile = {};
};

// The command as this platform runs it, for the log: the Windows command line, or the
// argument vector joined by spaces.
std::string CommandText(const SystemCommand& command);

// Starts the command without a window and waits at most `limitMs`. Returns its exit code,
// kCommandNotStarted when it could not be started, or kCommandTimedOut (the child, and on
// Linux everything it started, is ended).
int RunProcess(const SystemCommand& command, uint32_t limitMs);

// The system the program runs on, for the log: "Windows 10.0.19045", "Wine 8.0 on Windows
// 10.0.19045 (Proton)", "Linux 6.1.0".
std::string SystemDescription();

struct ProcessEntry {
  uint32_t id = 0;
  std::string name;  // the program's file name, "FlightSimulator2024.exe"
};

// The processes running now that this platform can see (on Linux every process of the
// machine, programs under Wine and Proton by their Windows file name).
std::vector<ProcessEntry> ListProcesses();

uint32_t CurrentProcessId();

// True while a process with this id runs.
bool IsProcessAlive(uint32_t id);

// True when this Windows program runs under Wine (or Proton); false elsewhere.
bool UnderWine();

// What the user is told when the archive extractor of this platform can't be started.
extern const char* const kExtractorMissingText;

}  // namespace platform
