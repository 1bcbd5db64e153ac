// The system-tool jobs of installing and removing packages, as pure functions: the exact
// Windows command line and the argument vector that does the same job on Linux.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

namespace packages {

// Copies a folder tree, merging into the destination (xcopy /E /I /H /Y).
platform::SystemCommand CopyTreeCommand(const std::string& source, const std::string& destination);

// Deletes a folder tree (rmdir /S /Q).
platform::SystemCommand DeleteTreeCommand(const std::string& folder);

// Extracts a ZIP archive into the Community folder, leaving out members that match the
// patterns (tar.exe / bsdtar with --exclude).
platform::SystemCommand ExtractCommand(const std::string& archive, const std::string& community,
                                       const std::vector<std::string>& excludePatterns);

// Deletes a package folder with PowerShell's Remove-Item (rm -rf elsewhere).
platform::SystemCommand RemoveItemCommand(const std::string& folder);

// Runs a system tool hidden, waiting at most `limitMs`: its exit code, or
// platform::kCommandNotStarted / kCommandTimedOut. Goes through the state's hook, which
// tests replace.
int RunCommand(const platform::SystemCommand& command, uint32_t limitMs);

// Deletes the error files that copies of the program which have ended left in the temporary
// folder (a copy killed while a tool ran never deleted its own).
void DeleteErrorFilesOfEndedCopies();

}  // namespace packages
