// Checks of folder trees on disk: what an extraction wrote against the archive's members,
// and whether the user's files really arrived where they were copied or moved.
#pragma once
#include <string>
#include <vector>

#include "packages/zip_archive.h"

namespace packages {

// True when `root` holds exactly the members that are not excluded: each file a regular
// file (no link) of its recorded size, and, with `checkCrc`, of its recorded CRC-32;
// nothing but archive members and their folders besides them.
bool StagedTreeMatches(const std::string& root, const std::vector<ZipEntry>& members,
                       const std::vector<std::string>& exclusions, bool checkCrc);

// True when both files exist and hold the same bytes.
bool FilesEqual(const std::string& a, const std::string& b);

// True when every file below `from` is below `to` too, with the same bytes.
bool TreeContains(const std::string& from, const std::string& to);

// Copies each file below `from` to the same place below `to` where it is missing there or
// differs; true when afterwards TreeContains(from, to).
bool MergeTreeInto(const std::string& from, const std::string& to);

// The CRC-32 of a file's bytes; false when it can't be read.
bool FileCrc32(const std::string& path, uint32_t* crc);

}  // namespace packages
