#include "packages/commands.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/state.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace packages {

namespace {

constexpr char kErrorFilePrefix[] = "orvane_tool_errors_";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The process of an error file's name, "orvane_tool_errors_<process>_<n>.txt"; 0 for any
// other name.
uint32_t ErrorFileProcess(const std::string& name) {
  const size_t start = sizeof kErrorFilePrefix - 1;
  const size_t sep = name.find('_', start);
  if (name.compare(0, start, kErrorFilePrefix) != 0 || !name.ends_with(".txt") ||
      sep == std::string::npos || sep == start || sep - start > 9 ||
      name.find_first_not_of("0123456789", start) != sep || sep + 1 == name.size() - 4 ||
      name.find_first_not_of("0123456789", sep + 1) != name.size() - 4) {
    return 0;
  }
  return static_cast<uint32_t>(std::stoul(name.substr(start, sep - start)));
}

}  // namespace

platform::SystemCommand CopyTreeCommand(const std::string& source, const std::string& destination) {
  // cp needs the destination's parents; the shell gets the paths as arguments, never as
  // part of its script.
  return {"cmd.exe /c xcopy /E /I /H /Y " + Quoted(source) + " " + Quoted(destination),
          {"sh", "-c", "mkdir -p -- \"$2\" && cp -R -- \"$1\"/. \"$2\"", "sh",
           platform::NativePath(source), platform::NativePath(destination)}};
}

platform::SystemCommand DeleteTreeCommand(const std::string& folder) {
  return {"cmd.exe /c rmdir /S /Q " + Quoted(folder),
          {"rm", "-rf", "--", platform::NativePath(folder)}};
}

platform::SystemCommand ExtractCommand(const std::string& archive, const std::string& community,
                                       const std::vector<std::string>& excludePatterns) {
  platform::SystemCommand command;
  command.windowsLine =
      "C:\\Windows\\System32\\tar.exe -xf " + Quoted(archive) + " -C " + Quoted(community);
  // As root bsdtar would restore the archive's modes (a set-uid bit) and owners: never.
  command.argv = {"bsdtar",
                  "-xf",
                  platform::NativePath(archive),
                  "-C",
                  platform::NativePath(community),
                  "--no-same-permissions",
                  "--no-same-owner"};
  for (const std::string& pattern : excludePatterns) {
    command.windowsLine += " --exclude=" + Quoted(pattern);
    command.argv.push_back("--exclude");
    command.argv.push_back(pattern);
  }
  return command;
}

platform::SystemCommand RemoveItemCommand(const std::string& folder) {
  return {"powershell.exe -NoProfile -Command \"Remove-Item -Path \\\"" + folder +
              "\\\" -Recurse -Force -ErrorAction SilentlyContinue\"",
          {"rm", "-rf", "--", platform::NativePath(folder)}};
}

int RunCommand(const platform::SystemCommand& command, uint32_t limitMs) {
  static std::atomic<unsigned> counter{0};
  // The tool's error output, for the log: what it said is often the whole cause.
  platform::SystemCommand run = command;
  run.errorFile = platform::TempFolder() + kErrorFilePrefix +
                  std::to_string(platform::CurrentProcessId()) + "_" +
                  std::to_string(counter.fetch_add(1)) + ".txt";
  // A temporary folder that can't be written must not stop a tool: it then runs without.
  if (!platform::AppendFileBytes(run.errorFile, "")) run.errorFile.clear();
  const auto started = std::chrono::steady_clock::now();
  const int rc = core::gState.hooks.runProcess(run, limitMs);
  const std::string line = platform::CommandText(command);
  std::string said;
  uint64_t size = 0;
  if (platform::FileSize(run.errorFile, &size) && size > 0) {
    // Its last words: a tool that fails late may have written a lot before.
    constexpr uint64_t kKept = 2000;
    const uint64_t from = size > kKept ? size - kKept : 0;
    platform::ReadFileRange(run.errorFile, from, static_cast<size_t>(size - from), &said, &size);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  }
  // Under Wine a tool's own helper may hold the file a moment after the tool has ended.
  for (int attempt = 0; attempt < 50 && !platform::DeleteFileAt(run.errorFile) &&
                        platform::PathExists(run.errorFile);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  core::Log(rc == 0 ? core::LogLevel::kInfo : core::LogLevel::kWarning, "command",
            line + ": exit " + std::to_string(rc) + " after " + core::MillisecondsSince(started) +
                (said.empty() ? "" : "; error output: " + said));
  return rc;
}

void DeleteErrorFilesOfEndedCopies() {
  const std::string temp = platform::TempFolder();
  std::vector<platform::FolderEntry> entries;
  if (temp.empty() || !platform::ListFolder(temp, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const uint32_t process = ErrorFileProcess(entry.name);
    if (entry.isDirectory || process == 0 || platform::IsProcessAlive(process)) continue;
    platform::DeleteFileAt(temp + entry.name);
  }
}

}  // namespace packages
