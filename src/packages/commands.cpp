#include "packages/commands.h"

#include <chrono>

#include "core/log.h"
#include "core/state.h"
#include "platform/fs.h"

namespace packages {
using namespace core;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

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
  const auto started = std::chrono::steady_clock::now();
  const int rc = gState.hooks.runProcess(command, limitMs);
#ifdef _WIN32
  const std::string& line = command.windowsLine;
#else
  std::string line;
  for (const std::string& arg : command.argv) line += (line.empty() ? "" : " ") + arg;
#endif
  Log(rc == 0 ? LogLevel::kInfo : LogLevel::kWarning, "command",
      line + ": exit " + std::to_string(rc) + " after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count()) +
          " ms");
  return rc;
}

}  // namespace packages
