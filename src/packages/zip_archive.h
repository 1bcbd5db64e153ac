// Reading a ZIP archive's central directory (no decompression) and judging whether its
// members may be extracted into the Community folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
  std::string name;  // as stored, bytes unchanged
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
  uint8_t madeBy = 0;  // host system of the archiver (3: Unix)
  uint32_t externalAttributes = 0;

  bool IsDirectory() const;
  // A symbolic link, a device or any other entry that is neither a file nor a folder.
  bool IsSpecial() const;
};

// Reads the end-of-central-directory record (ZIP64 included) and every central directory
// entry. False, with the reason, when either is missing, damaged or points past the file.
bool ReadZipDirectory(const std::string& path, std::vector<ZipEntry>* entries, std::string* error);

// True when `name` is a relative path under `packageFolder` with no "." or ".." part, no
// drive letter, no backslash and no empty part.
bool IsSafeMemberName(const std::string& name, const std::string& packageFolder);

// Where a member's data starts, read from its local header; false when the header is bad.
bool ZipDataOffset(const std::string& path, const ZipEntry& entry, uint64_t* offset);
