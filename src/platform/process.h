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
};

// Starts the command without a window and waits at most `limitMs`. Returns its exit code,
// kCommandNotStarted when it could not be started, or kCommandTimedOut (the child, and on
// Linux everything it started, is ended).
int RunProcess(const SystemCommand& command, uint32_t limitMs);

// What the user is told when the archive extractor of this platform can't be started.
extern const char* const kExtractorMissingText;

}  // namespace platform
