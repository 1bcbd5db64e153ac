/*
 * Stores named unsigned option values in a JSON object file. Reading merges the file's unsigned
 * numbers into a map; writing reads the file again, overlays the given values, makes the parent
 * folder and replaces the file whole.
 */
#include "platform/options.h"

#include <nlohmann/json.hpp>

#include "platform/fs.h"

namespace platform {

bool ReadOptionValues(const std::string& file, std::map<std::string, uint32_t>* values) {
  std::string text;
  if (file.empty() || !ReadFileBytes(file, &text)) return false;
  // Parsed without exceptions: bad JSON gives a discarded value, which is no object, so the read
  // fails.
  const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  if (!stored.is_object()) return false;
  for (const auto& [name, value] : stored.items()) {
    if (value.is_number_unsigned()) (*values)[name] = value.get<uint32_t>();
  }
  return true;
}

bool WriteOptionValues(const std::string& file, const std::map<std::string, uint32_t>& values) {
  if (file.empty()) return false;
  std::map<std::string, uint32_t> all;
  // Entries of other types were skipped by the read, so the rewritten file no longer holds them.
  ReadOptionValues(file, &all);
  for (const auto& [name, value] : values) all[name] = value;
  const size_t slash = file.find_last_of("\\/");
  if (slash != std::string::npos) CreateDirectories(file.substr(0, slash));
  return ReplaceFileBytes(file, nlohmann::json(all).dump(2)).ok();
}

}  // namespace platform
