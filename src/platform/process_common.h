// Shared by both platform folders: reading a Linux /proc folder.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// The file name of a command line's program ("/a/b/x" or "C:\a\x.exe" give "x", "x.exe"):
// the first NUL-separated argument, after its last slash or backslash.
std::string ProgramFileName(const std::string& commandLine);

// Every process of a /proc folder with its program's file name.
std::vector<ProcessEntry> ListProcFolder(const std::string& procFolder);

}  // namespace platform
