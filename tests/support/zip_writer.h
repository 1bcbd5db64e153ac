// Small ZIP archives made by tests: stored members, any names (hostile ones included).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/vendor_server.h"

namespace testing_support {

struct ZipMember {
  std::string name;
  std::string data;
  bool symlink = false;  // a Unix symbolic link whose target is `data`
  // What an attacker changes behind the central directory's back:
  std::string localName{};     // the local header's name, when not empty
  std::string localExtra{};    // extra fields of the local header
  std::string centralExtra{};  // extra fields of the central directory entry
  bool badCrc = false;         // both headers record a checksum the data does not have
  bool hidden = false;         // in the file, but left out of the central directory
};

// One extra field: id, length, data.
std::string ExtraField(uint16_t id, const std::string& data);

// The bytes of a ZIP archive holding the members, stored without compression.
std::string MakeZip(const std::vector<ZipMember>& members);

}  // namespace testing_support
