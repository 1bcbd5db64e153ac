// File system service. Paths are narrow UTF-8; '\' and '/' both separate folders on
// every platform, so paths built by concatenation with backslashes work everywhere.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// True when the path's attributes can be read (a file, a folder or anything else).
bool PathExists(const std::string& path);

// True when the path exists and is a folder.
bool IsDirectory(const std::string& path);

// Creates the folder and every missing parent. An existing folder is success.
bool CreateDirectories(const std::string& path);

// Reads the whole file as bytes. False when it can't be opened or read.
bool ReadFileBytes(const std::string& path, std::string* bytes);

// Writes the bytes to a new file in the same folder and renames it over `path`, so a
// crash leaves either the old or the new file, never a torn one. False when the folder
// can't be written; the old file is then untouched.
bool ReplaceFileBytes(const std::string& path, std::string_view bytes);

// Deletes a file. False when it can't be deleted (a missing file is false too).
bool DeleteFileAt(const std::string& path);

}  // namespace platform
