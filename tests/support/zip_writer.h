// Small ZIP archives made by tests: stored members, any names (hostile ones included).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ZipMember {
  std::string name;
  std::string data;
  bool symlink = false;  // a Unix symbolic link whose target is `data`
};

// The bytes of a ZIP archive holding the members, stored without compression.
std::string MakeZip(const std::vector<ZipMember>& members);

}  // namespace testing_support

namespace testing_support {

// Base64 of the bytes, for binary bodies in JSON.
std::string Base64(const std::string& bytes);

}  // namespace testing_support
