/*
 * Matches archive member paths against --exclude globs the way the extractor does, and builds
 * those globs from the main glider's install options.
 */
#include "packages/exclusions.h"

#include "core/glider_layout.h"
#include "packages/catalog.h"

namespace packages {

namespace {

bool ClassMatches(const char*& p, char c) {
  const char* q = p + 1;
  const bool negate = *q == '!' || *q == '^';
  if (negate) ++q;
  bool found = false;
  for (bool first = true; *q && (first || *q != ']'); first = false, ++q) {
    if (q[1] == '-' && q[2] && q[2] != ']') {
      if (c >= q[0] && c <= q[2]) found = true;
      q += 2;
    } else if (*q == c) {
      found = true;
    }
  }
  // With no closing ']', p stays on '['; the caller's ++p then steps past it as a literal
  // character.
  if (*q != ']') return c == '[';  // no closing bracket: a literal '['
  // On a match, p rests on ']', so the caller's ++p moves past the whole class.
  p = q;
  return found != negate;
}

// Does the pattern match `s` from its start, ending at its end or at a '/'?
bool Match(const char* p, const char* s) {
  while (*p) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      for (; *s; ++s) {
        if (Match(p, s)) return true;
      }
      return Match(p, s);
    }
    if (!*s) return false;
    if (*p == '?') {
    } else if (*p == '[') {
      if (!ClassMatches(p, *s)) return false;
    } else {
      if (*p == '\\' && p[1]) ++p;
      if (*p != *s) return false;
    }
    ++p;
    ++s;
  }
  // A match may also end at a '/', so pattern "a/b" matches member "a/b/c" and covers everything
  // inside that folder.
  return *s == '\0' || *s == '/';
}

}  // namespace

bool IsExcludedMember(const std::string& path, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    for (size_t start = 0; start != std::string::npos;) {
      // For example, pattern "a/b" fails on "x/a/b/c" at offset 0, then matches from offset 2.
      if (Match(pattern.c_str(), path.c_str() + start)) return true;
      const size_t slash = path.find('/', start);
      start = slash == std::string::npos ? slash : slash + 1;
    }
  }
  return false;
}

std::vector<std::string> ExclusionPatterns(int product, const InstallOptions& options) {
  std::vector<std::string> patterns;
  if (!IsMainGlider(product)) return patterns;
  if (!options.flags[kOptionMedia]) {
    patterns.push_back(std::string(core::glider::kSoundMembers) + "Media");
    patterns.push_back(std::string(core::glider::kWaveMembers) + "*");
    patterns.push_back(std::string(core::glider::kWaveMembers) + "*/*");
  }
  if (!options.flags[kOptionTowPlane]) {
    patterns.push_back(core::glider::kTowPlaneMembers);
  }
  for (int k = 0; k < kVoiceCount; ++k) {
    // Voice flags run from index 2 to 17, within the 18 flags.
    if (!options.flags[kOptionFirstVoice + k]) {
      patterns.push_back(std::string(core::glider::kSoundMembers) + "NAV_Voices/" +
                         kVoicePacks[k].folder);
    }
  }
  return patterns;
}

}  // namespace packages
