// Checks of folder trees on disk: what an extraction wrote against the archive's members,
// and whether the user's files really arrived where they were copied or moved.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

// A file of a checked tree as it was found, with the checksum its member has.
struct CheckedFile {
  std::string name;  // the member's path
  uint64_t size = 0;
  uint64_t writeTime = 0;
  uint32_t crc = 0;
};

// True when `root` holds exactly the members that are not excluded: each file a regular
// file (no link) of its recorded size, and, with `checkCrc`, of its recorded CRC-32;
// nothing but archive members and their folders besides them. A file named in
// `unchangedSince` with that write time is one whose bytes were read moments ago (linked
// in from the installed package): its size is checked, its bytes are not read again.
// `checked`, on a match, gets every file found.
bool StagedTreeMatches(const std::string& root, const std::vector<ZipEntry>& members,
                       const std::vector<std::string>& exclusions, bool checkCrc,
                       const std::map<std::string, uint64_t>* unchangedSince = nullptr,
                       std::vector<CheckedFile>* checked = nullptr);

// No part of `relative` ("a/b/c", '/'-separated) below `base` is a link or reparse point:
// what is there is looked at without following anything (a missing part ends the walk,
// nothing below it can be a link).
bool NoLinkOnTheWay(const std::string& base, const std::string& relative);

// A plain file with no other name (hard link) and no link on the way to it below `base`:
// what a folder of the program's own holds where it expects a file it wrote.
bool IsOwnPlainFile(const std::string& base, const std::string& relative);

// Flushes each file's data to the disk, a few at a time; the first failure, if any.
platform::FileResult FlushFiles(const std::vector<std::string>& paths);

// True when both files exist and hold the same bytes.
bool FilesEqual(const std::string& a, const std::string& b);

// How the files of a leftover backup went back into the folder they were taken from.
struct BackupMerge {
  bool complete = true;  // every file is in place, or kept in the backup where it differs
  bool anyKept = false;  // the backup still holds files (other versions of some)
};

// Puts each file below `backup` back at its place below `live`. A missing file is copied
// in. Where both hold it with other bytes, the whole one ends in `live` (a WAV whose header
// agrees with its length beats one whose header doesn't; else the longer one, the one in
// place on a tie) and the other stays in `backup`: the backup's own under its name, one
// taken out of `live` as "<name>.installed". A backup file that is in place with the same
// bytes is deleted from the backup; nothing else is deleted.
BackupMerge MergeBackupInto(const std::string& backup, const std::string& live);

// The CRC-32 of `crc` (0 to start) followed by `size` more bytes.
uint32_t Crc32(uint32_t crc, const char* data, size_t size);

// The CRC-32 of each file's bytes, read two at a time; nullopt where a file can't be read.
// `progress`, when given, hears the files done and the files in all, on the calling thread,
// at most once per `every` (and never when it is all over within one).
std::vector<std::optional<uint32_t>> FileCrc32s(
    const std::vector<std::string>& paths,
    const std::function<void(size_t done, size_t total)>& progress = {},
    std::chrono::milliseconds every = std::chrono::milliseconds(500));

// The CRC-32 of a file's bytes; false when it can't be read.
bool FileCrc32(const std::string& path, uint32_t* crc);

}  // namespace packages
