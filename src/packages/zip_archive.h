// Reading a ZIP archive's central directory (no decompression) and judging whether its
// members may be extracted into the Community folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace packages {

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
  std::string extra;  // the central directory's extra fields, as stored

  bool IsDirectory() const;
  // A symbolic link, a device or any other entry that is neither a file nor a folder.
  bool IsSpecial() const;
};

// Reads `size` bytes at `offset` of an archive: of a file, or of a download by its byte
// ranges. False unless all of them were had.
using ArchiveReader = std::function<bool(uint64_t offset, size_t size, std::string* bytes)>;
ArchiveReader FileReader(const std::string& path);

// Reads the end-of-central-directory record (ZIP64 included) and every central directory
// entry. False, with the reason, when either is missing, damaged or points past the file.
// `directoryOffset`, when given, receives where the central directory starts.
bool ReadZipDirectory(const std::string& path, std::vector<ZipEntry>* entries, std::string* error,
                      uint64_t* directoryOffset = nullptr);

// The same from an archive of `fileSize` bytes that `read` gives.
bool ReadZipDirectory(const ArchiveReader& read, uint64_t fileSize, std::vector<ZipEntry>* entries,
                      std::string* error, uint64_t* directoryOffset = nullptr);

// Why an archive may not be extracted into the Community folder.
enum class ArchiveVerdict {
  kSafe,
  kUnreadable,      // no whole central directory, or no members
  kUnsafeMember,    // a name outside the package folder, a link, a device, a duplicate
  kLocalMismatch,   // a local header that says something else than the central directory
  kHiddenData,      // bytes between members that an extractor could read as more members
  kForbiddenExtra,  // an extra field that can carry a file type or a link target
  kTooLarge,        // members that add up to more than any disk holds (kMaxArchiveContent)
};

// More than a product could ever unpack to: an archive that claims it is refused.
inline constexpr uint64_t kMaxArchiveContent = 1ull << 40;

// The whole check of an archive before anything is written: the central directory, and
// every local header (what an extractor actually reads) against it, member by member and
// back to back. On kSafe, `members` holds the central directory's entries.
ArchiveVerdict CheckArchive(const std::string& path, const std::string& packageFolder,
                            std::vector<ZipEntry>* members);

// The rules of CheckArchive that the central directory alone answers: at least one member,
// names, types, duplicates, extra fields, the sum of the sizes, and every member's bytes
// before the directory (at `directoryOffset`) and apart from every other member's.
ArchiveVerdict CheckDirectory(const std::vector<ZipEntry>& entries,
                              const std::string& packageFolder, uint64_t directoryOffset);

// The length of a local header (fixed part, name and extra fields) from its first 30 bytes;
// 0 when fewer are given.
size_t LocalHeaderLength(const std::string& fixed);

// A member's whole local header against its central directory entry: name bytes, method,
// the descriptor flag, checksum and sizes (where the header has them), extra fields on the
// allow-list. On kSafe, `dataOffset` is where the member's data starts.
ArchiveVerdict CheckLocalHeader(const ZipEntry& entry, const std::string& header,
                                uint64_t* dataOffset);

// The bytes between a member's data and the next member (or the directory): none, or the
// member's data descriptor with its checksum.
ArchiveVerdict CheckAfterData(const ZipEntry& entry, const std::string& gap);

// True when CheckArchive finds the archive safe.
bool IsArchiveSafe(const std::string& archive, const std::string& packageFolder);

// True when `name` is a relative path under `packageFolder` with no "." or ".." part, no
// drive letter, no backslash and no empty part.
bool IsSafeMemberName(const std::string& name, const std::string& packageFolder);

// Where a member's data starts, read from its local header; false when the header is bad.
bool ZipDataOffset(const std::string& path, const ZipEntry& entry, uint64_t* offset);

}  // namespace packages
