// The process list read from a Linux /proc folder: natively, and by the Windows build under
// Wine, whose own list holds only the processes of its own prefix (a simulator under Proton
// runs in another one).
#include "platform/process_common.h"

#include <cstdlib>

#include "platform/fs.h"

namespace platform {

std::string ProgramFileName(const std::string& commandLine) {
  const std::string first = commandLine.substr(0, commandLine.find('\0'));
  const size_t slash = first.find_last_of("/\\");
  return slash == std::string::npos ? first : first.substr(slash + 1);
}

std::vector<ProcessEntry> ListProcFolder(const std::string& procFolder) {
  std::vector<ProcessEntry> processes;
  std::vector<FolderEntry> entries;
  if (!ListFolder(procFolder, &entries)) return processes;
  for (const FolderEntry& entry : entries) {
    if (entry.name.empty() || entry.name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string commandLine;
    if (!ReadFileBytes(procFolder + "\\" + entry.name + "\\cmdline", &commandLine)) continue;
    std::string name = ProgramFileName(commandLine);
    if (name.empty()) continue;  // kernel threads
    processes.push_back(
        {static_cast<uint32_t>(std::strtoul(entry.name.c_str(), nullptr, 10)), std::move(name)});
  }
  return processes;
}

}  // namespace platform
