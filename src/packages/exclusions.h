// The --exclude rules of the archive extractor (bsdtar, and so Windows' tar.exe), so that
// what an extraction wrote can be checked member by member.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace packages {

// Which optional components of the main glider are installed: 0 media files, 1 the Rans
// S6 tow plane, 2 + k NAV voice k. Ignored for the other products.
struct InstallOptions {
  std::array<bool, 18> flags;
  InstallOptions() { flags.fill(true); }
};
inline constexpr int kOptionMedia = 0;
inline constexpr int kOptionTowPlane = 1;
inline constexpr int kOptionFirstVoice = 2;

// The --exclude patterns for the options, in the order tar receives them.
std::vector<std::string> ExclusionPatterns(int product, const InstallOptions& options);

// True when a pattern matches the member's whole path, or a part of it that starts after a
// '/' (or at the start) and ends at a '/' (or at the end); '*' also matches '/', '?' one
// character, [...] a class.
bool IsExcludedMember(const std::string& path, const std::vector<std::string>& patterns);

}  // namespace packages
