// How file systems that ignore case and Unicode normalisation compare names.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The name's comparison key: two names with one key would be one file on a volume that
// ignores case (NTFS, and ext4 folders with casefolding) or normalisation (a Mac's volumes,
// whose archives carry names decomposed). Case is folded over all of Unicode, not ASCII
// only, and the result is in composed form. A name that is not valid UTF-8 is its own key,
// ASCII letters folded.
std::string NameKey(std::string_view utf8);

}  // namespace platform
