/*
 * Reads each product's installed state and version from the current Community folder, and orders
 * version strings. CompareVersions splits both sides with VersionParts into digit strings without
 * leading zeros, so numbers of any length compare without conversion.
 */
#include "packages/catalog.h"

#include <charconv>
#include <optional>
#include <vector>

#include "core/json_util.h"
#include "platform/fs.h"

namespace packages {

namespace {

// The dot-separated parts as digit strings without leading zeros ("" for 0): compared by
// length, then as text, they order as numbers of any size.
std::vector<std::string> VersionParts(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
    // Callers compare normalised versions (digits only); anything else by its leading digits.
    part = part.substr(0, part.find_first_not_of("0123456789"));
    // An all-zero part such as "00" has no non-zero digit, so min clamps npos to the size and the
    // whole part is erased: "" stands for 0.
    part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
    parts.push_back(std::move(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

bool IsProductInstalled(int product) {
  const std::string community = core::CurrentCommunity();
  return !community.empty() &&
         platform::IsDirectory(community + "\\" + kProducts[product].packageFolder);
}

std::string ReadInstalledVersion(int product) {
  const std::string community = core::CurrentCommunity();
  if (community.empty()) return "";
  std::string text;
  if (!platform::ReadFileBytes(community + "\\" + kProducts[product].manifestPath, &text)) {
    return "";
  }
  const std::optional<core::Json> manifest = core::ParseJsonPrefix(text);
  std::string version;
  std::string packageVersion;
  // The value of "version" is passed as the default of "package_version"; a failed lookup, or text
  // with no JSON at its start, yields empty.
  if (!manifest || !core::LookupString(*manifest, "version", "", &version) ||
      !core::LookupString(*manifest, "package_version", version, &packageVersion)) {
    return "";
  }
  return packageVersion;
}

std::string NormalizeVersion(const std::string& version) {
  std::string out;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      out.push_back(c);
    } else if (c == '.' && !out.empty() && out.back() != '.') {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.find_first_not_of("0.") == std::string::npos) out.clear();
  return out;
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::vector<std::string> left = VersionParts(a);
  std::vector<std::string> right = VersionParts(b);
  // Missing parts are padded with "" and so count as 0: "1.0" equals "1", and "1.10" beats "1.9"
  // because its second part is 2 digits long against 1.
  left.resize(std::max(left.size(), right.size()));
  right.resize(left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].size() != right[i].size()) return left[i].size() < right[i].size() ? -1 : 1;
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace packages
