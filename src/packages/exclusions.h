// The --exclude rules of the archive extractor (bsdtar, and so Windows' tar.exe), so that
// what an extraction wrote can be checked member by member.
#pragma once
#include <string>
#include <vector>

// True when a pattern matches the member's whole path, or a part of it that starts after a
// '/' (or at the start) and ends at a '/' (or at the end); '*' also matches '/', '?' one
// character, [...] a class.
bool IsExcludedMember(const std::string& path, const std::vector<std::string>& patterns);
