// The program's small store of named numbers (the install options): on Windows the
// registry key HKEY_CURRENT_USER\Software\orvane\Installer, elsewhere a JSON file.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace platform {

// Reads every stored value; false when the store can't be opened (nothing stored yet).
// `file` is the JSON file where there is no registry; Windows ignores it.
bool ReadOptionValues(const std::string& file, std::map<std::string, uint32_t>* values);

// Stores the values (others stay as they are); false when the store can't be written.
bool WriteOptionValues(const std::string& file, const std::map<std::string, uint32_t>& values);

}  // namespace platform
