#include "packages/zip_archive.h"

#include <algorithm>
#include <string_view>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/names.h"

namespace packages {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kEndSize = 22;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr size_t kMaxComment = 65535;

uint64_t Le(const std::string& bytes, size_t at, int width) {
  return core::ReadLittleEndian(bytes, at, width);
}

bool Fail(std::string* error, const char* why) {
  *error = why;
  return false;
}

// Replaces 0xFFFFFFFF fields by their ZIP64 extra field values, in the order the format
// gives them.
bool ApplyZip64(const std::string& extra, ZipEntry* entry, bool sizeMax, bool compressedMax,
                bool offsetMax) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint64_t id = Le(extra, at, 2);
    const uint64_t length = Le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == 1) {
      size_t field = at + 4;
      const size_t end = field + length;
      for (auto [wanted, target] :
           {std::pair{sizeMax, &entry->size}, std::pair{compressedMax, &entry->compressedSize},
            std::pair{offsetMax, &entry->localHeaderOffset}}) {
        if (!wanted) continue;
        if (field + 8 > end) return false;
        *target = Le(extra, field, 8);
        field += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return !(sizeMax || compressedMax || offsetMax);
}

}  // namespace

bool ZipEntry::IsDirectory() const { return !name.empty() && name.back() == '/'; }

bool ZipEntry::IsSpecial() const {
  if (madeBy != 3) return false;  // only Unix archivers store a file type
  const uint32_t type = (externalAttributes >> 16) & 0170000;
  return type != 0 && type != 0100000 && type != 0040000;
}

ArchiveReader FileReader(const std::string& path) {
  return [path](uint64_t offset, size_t size, std::string* bytes) {
    uint64_t fileSize = 0;
    return platform::ReadFileRange(path, offset, size, bytes, &fileSize) && bytes->size() == size;
  };
}

bool ReadZipDirectory(const std::string& path, std::vector<ZipEntry>* entries, std::string* error,
                      uint64_t* directoryStart) {
  std::string none;
  uint64_t fileSize = 0;
  if (!platform::ReadFileRange(path, 0, 0, &none, &fileSize)) return Fail(error, "unreadable");
  return ReadZipDirectory(FileReader(path), fileSize, entries, error, directoryStart);
}

bool ReadZipDirectory(const ArchiveReader& read, uint64_t fileSize, std::vector<ZipEntry>* entries,
                      std::string* error, uint64_t* directoryStart) {
  std::string tail;
  if (fileSize < kEndSize) return Fail(error, "too short for a ZIP archive");
  const uint64_t tailStart = fileSize - std::min<uint64_t>(fileSize, kEndSize + kMaxComment);
  if (!read(tailStart, static_cast<size_t>(fileSize - tailStart), &tail)) {
    return Fail(error, "unreadable");
  }
  // The record whose comment length reaches exactly to the end of the file. Two such
  // records (one hidden in the other's comment) could lead two readers to two different
  // directories: such an archive has no one directory.
  size_t end = std::string::npos;
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (Le(tail, at, 4) == kEndSignature && at + kEndSize + Le(tail, at + 20, 2) == tail.size()) {
      if (end != std::string::npos) return Fail(error, "two ends of central directory");
      end = at;
    }
  }
  if (end == std::string::npos) return Fail(error, "no end of central directory");
  // Another end record in the comment would give another reader another directory.
  if (tail.find("PK\x05\x06", end + 4) != std::string::npos) {
    return Fail(error, "a second end of central directory in the comment");
  }
  uint64_t recordsStart = tailStart + end;  // where the directory must end

  uint64_t count = Le(tail, end + 10, 2);
  uint64_t directorySize = Le(tail, end + 12, 4);
  uint64_t directoryOffset = Le(tail, end + 16, 4);
  if (end >= 20 && Le(tail, end - 20, 4) == kEnd64LocatorSignature) {
    const uint64_t end64 = Le(tail, end - 20 + 8, 8);
    std::string record;
    if (fileSize < 56 || end64 > fileSize - 56 || !read(end64, 56, &record) ||
        Le(record, 0, 4) != kEnd64Signature) {
      return Fail(error, "damaged ZIP64 end of central directory");
    }
    // The ZIP64 record must lead straight to its locator, and the locator to the end record.
    const uint64_t recordSize = Le(record, 4, 8);
    if (recordSize > fileSize || end64 + 12 + recordSize != tailStart + end - 20) {
      return Fail(error, "damaged ZIP64 end of central directory");
    }
    count = Le(record, 32, 8);
    directorySize = Le(record, 40, 8);
    directoryOffset = Le(record, 48, 8);
    recordsStart = end64;
  }
  if (directorySize > (1u << 30) || directoryOffset > fileSize ||
      directorySize > fileSize - directoryOffset) {
    return Fail(error, "central directory lies outside the file");
  }
  // One directory, ending where the end records begin: no room for a second one between.
  if (directoryOffset + directorySize != recordsStart) {
    return Fail(error, "bytes between the central directory and its end record");
  }
  std::string directory;
  if (!read(directoryOffset, static_cast<size_t>(directorySize), &directory)) {
    return Fail(error, "unreadable central directory");
  }

  entries->clear();
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > directory.size() || Le(directory, at, 4) != kCentralSignature) {
      return Fail(error, "damaged central directory");
    }
    ZipEntry entry;
    entry.madeBy = static_cast<uint8_t>(Le(directory, at + 5, 1));
    entry.flags = static_cast<uint16_t>(Le(directory, at + 8, 2));
    entry.method = static_cast<uint16_t>(Le(directory, at + 10, 2));
    entry.crc = static_cast<uint32_t>(Le(directory, at + 16, 4));
    entry.compressedSize = Le(directory, at + 20, 4);
    entry.size = Le(directory, at + 24, 4);
    const size_t nameLength = Le(directory, at + 28, 2);
    const size_t extraLength = Le(directory, at + 30, 2);
    const size_t commentLength = Le(directory, at + 32, 2);
    entry.externalAttributes = static_cast<uint32_t>(Le(directory, at + 38, 4));
    entry.localHeaderOffset = Le(directory, at + 42, 4);
    if (at + 46 + nameLength + extraLength + commentLength > directory.size()) {
      return Fail(error, "damaged central directory");
    }
    entry.name = directory.substr(at + 46, nameLength);
    if (!ApplyZip64(directory.substr(at + 46 + nameLength, extraLength), &entry,
                    entry.size == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                    entry.localHeaderOffset == 0xFFFFFFFF)) {
      return Fail(error, "damaged ZIP64 field");
    }
    // Every member's data must lie before the directory: a file cut short fails here. (The
    // sum is bounded: each part is below the file's size, itself below 2^63.)
    if (entry.localHeaderOffset > directoryOffset || entry.compressedSize > directoryOffset ||
        entry.localHeaderOffset + 30 + nameLength + entry.compressedSize > directoryOffset) {
      return Fail(error, "member data lies outside the file");
    }
    entry.extra = directory.substr(at + 46 + nameLength, extraLength);
    entries->push_back(std::move(entry));
    at += 46 + nameLength + extraLength + commentLength;
  }
  if (directoryStart) *directoryStart = directoryOffset;
  return true;
}

namespace {

// A name Windows can't hold as a file or folder: a device name (with or without an
// extension, in any case), a name ending in a dot or a space, a character Windows forbids.
// Such a member would write to a device, collide with another, or make a file that Explorer
// and rmdir can't delete.
bool WindowsCanHold(const std::string& part) {
  if (part.empty()) return true;
  if (part.back() == '.' || part.back() == ' ') return false;
  for (const char c : part) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return false;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      ((stem[3] >= '0' && stem[3] <= '9') || stem[3] == '\xB9' || stem[3] == '\xB2' ||
       stem[3] == '\xB3')) {
    return false;
  }
  // COM¹ and the like, as UTF-8.
  if (stem.size() == 5 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] == '\xC2' && (stem[4] == '\xB9' || stem[4] == '\xB2' || stem[4] == '\xB3')) {
    return false;
  }
  return true;
}

}  // namespace

bool IsSafeMemberName(const std::string& name, const std::string& packageFolder) {
  if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
  if (name.rfind(packageFolder + "/", 0) != 0 && name != packageFolder) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    const bool last = slash == std::string::npos || slash + 1 == name.size();
    if (part == "." || part == ".." || (part.empty() && !(last && start > 0))) return false;
    if (part.find(':') != std::string::npos) return false;  // streams and device names
    if (!WindowsCanHold(part)) return false;
    if (last) return true;
    start = slash + 1;
  }
}

bool ZipDataOffset(const std::string& path, const ZipEntry& entry, uint64_t* offset) {
  std::string header;
  uint64_t fileSize = 0;
  if (!platform::ReadFileRange(path, entry.localHeaderOffset, 30, &header, &fileSize) ||
      header.size() != 30 || Le(header, 0, 4) != kLocalSignature) {
    return false;
  }
  *offset = entry.localHeaderOffset + 30 + Le(header, 26, 2) + Le(header, 28, 2);
  return *offset + entry.compressedSize <= fileSize;
}

namespace {

// Extra fields that carry sizes, times or owners only, and the empty 0xCAFE marker the
// JDK's jar tool puts on an archive's first entry (it says nothing). Anything else
// (libarchive's "xl" 0x6c78, the ASi Unix field 0x756e, PKWARE's Unix field 0x000d, a
// 0xCAFE with content, fields nobody knows) may give an extractor a file type or a link
// target.
bool ExtraFieldsAllowed(const std::string& extra) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint64_t id = Le(extra, at, 2);
    const uint64_t length = Le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return false;
    const bool emptyJarMarker = id == 0xCAFE && length == 0;
    if (id != 0x0001 && id != 0x5455 && id != 0x7875 && id != 0x000a && !emptyJarMarker) {
      return false;
    }
    at += 4 + length;
  }
  return at == extra.size();
}

// The name as a case-insensitive, normalising file system compares it, no trailing slash.
std::string FoldedName(const std::string& name) {
  std::string folded = name;
  while (!folded.empty() && folded.back() == '/') folded.pop_back();
  return platform::NameKey(folded);
}

bool NamesUnique(const std::vector<ZipEntry>& entries) {
  std::vector<std::pair<std::string, bool>> names;
  names.reserve(entries.size());
  for (const ZipEntry& entry : entries)
    names.emplace_back(FoldedName(entry.name), entry.IsDirectory());
  std::sort(names.begin(), names.end());
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i].first == names[i - 1].first) return false;
  }
  // A file may not stand where another member needs a folder.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i].second) continue;
    const std::string folder = names[i].first + "/";
    auto next = std::lower_bound(names.begin(), names.end(), std::pair{folder, false});
    if (next != names.end() && next->first.compare(0, folder.size(), folder) == 0) return false;
  }
  return true;
}

std::vector<const ZipEntry*> InFileOrder(const std::vector<ZipEntry>& entries) {
  std::vector<const ZipEntry*> order;
  order.reserve(entries.size());
  for (const ZipEntry& entry : entries) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const ZipEntry* a, const ZipEntry* b) {
    return a->localHeaderOffset < b->localHeaderOffset;
  });
  return order;
}

// Where a member's bytes end at the least: its fixed header, name and data.
uint64_t MemberEnd(const ZipEntry& entry) {
  return entry.localHeaderOffset + 30 + entry.name.size() + entry.compressedSize;
}

}  // namespace

ArchiveVerdict CheckDirectory(const std::vector<ZipEntry>& entries,
                              const std::string& packageFolder, uint64_t directoryOffset) {
  if (entries.empty()) return ArchiveVerdict::kUnreadable;
  for (const ZipEntry& entry : entries) {
    if (entry.IsSpecial() || !IsSafeMemberName(entry.name, packageFolder)) {
      return ArchiveVerdict::kUnsafeMember;
    }
    if (!ExtraFieldsAllowed(entry.extra)) return ArchiveVerdict::kForbiddenExtra;
  }
  if (!NamesUnique(entries)) return ArchiveVerdict::kUnsafeMember;
  // Sizes no disk could hold are a lie that would wrap any sum made of them.
  uint64_t total = 0;
  for (const ZipEntry& entry : entries) {
    if (entry.size > kMaxArchiveContent || total > kMaxArchiveContent - entry.size) {
      return ArchiveVerdict::kTooLarge;
    }
    total += entry.size;
  }
  // Each member's bytes (at least its header, name and data) end before the next member
  // starts: two members that share bytes let one be read as the other. (ReadZipDirectory
  // bounds every part by the directory's offset, so the sums can't wrap.)
  const std::vector<const ZipEntry*> order = InFileOrder(entries);
  for (size_t i = 0; i < order.size(); ++i) {
    const uint64_t next = i + 1 < order.size() ? order[i + 1]->localHeaderOffset : directoryOffset;
    if (MemberEnd(*order[i]) > next) return ArchiveVerdict::kHiddenData;
  }
  return ArchiveVerdict::kSafe;
}

ArchiveVerdict CheckLocalHeader(const ZipEntry& entry, const std::string& header,
                                uint64_t* dataOffset) {
  if (header.size() < 30 || Le(header, 0, 4) != kLocalSignature) {
    return ArchiveVerdict::kLocalMismatch;
  }
  const uint16_t flags = static_cast<uint16_t>(Le(header, 6, 2));
  const size_t nameLength = Le(header, 26, 2);
  const size_t extraLength = Le(header, 28, 2);
  if (header.size() != 30 + nameLength + extraLength) return ArchiveVerdict::kLocalMismatch;
  if (header.compare(30, nameLength, entry.name) != 0 || nameLength != entry.name.size() ||
      Le(header, 8, 2) != entry.method ||
      (flags & kFlagDescriptor) != (entry.flags & kFlagDescriptor)) {
    return ArchiveVerdict::kLocalMismatch;
  }
  if (!ExtraFieldsAllowed(header.substr(30 + nameLength))) return ArchiveVerdict::kForbiddenExtra;
  if (!(flags & kFlagDescriptor)) {
    const uint64_t crc = Le(header, 14, 4);
    const uint64_t compressed = Le(header, 18, 4);
    const uint64_t size = Le(header, 22, 4);
    if (crc != entry.crc || (compressed != 0xFFFFFFFF && compressed != entry.compressedSize) ||
        (size != 0xFFFFFFFF && size != entry.size)) {
      return ArchiveVerdict::kLocalMismatch;
    }
  }
  *dataOffset = entry.localHeaderOffset + header.size();
  return ArchiveVerdict::kSafe;
}

size_t LocalHeaderLength(const std::string& fixed) {
  return fixed.size() < 30 ? 0 : 30 + Le(fixed, 26, 2) + Le(fixed, 28, 2);
}

ArchiveVerdict CheckAfterData(const ZipEntry& entry, const std::string& gap) {
  if (!(entry.flags & kFlagDescriptor)) {
    return gap.empty() ? ArchiveVerdict::kSafe : ArchiveVerdict::kHiddenData;
  }
  // A data descriptor: 12 or 20 bytes (ZIP64), or 16 or 24 with its signature.
  const size_t length = gap.size();
  if (length != 12 && length != 16 && length != 20 && length != 24) {
    return ArchiveVerdict::kHiddenData;
  }
  const bool signed_ = length == 16 || length == 24;
  if (signed_ && Le(gap, 0, 4) != kDescriptorSignature) return ArchiveVerdict::kHiddenData;
  if (Le(gap, signed_ ? 4 : 0, 4) != entry.crc) return ArchiveVerdict::kLocalMismatch;
  return ArchiveVerdict::kSafe;
}

ArchiveVerdict CheckArchive(const std::string& path, const std::string& packageFolder,
                            std::vector<ZipEntry>* members) {
  std::vector<ZipEntry> entries;
  std::string error;
  uint64_t directoryOffset = 0;
  if (!ReadZipDirectory(path, &entries, &error, &directoryOffset)) {
    return ArchiveVerdict::kUnreadable;
  }
  if (const ArchiveVerdict verdict = CheckDirectory(entries, packageFolder, directoryOffset);
      verdict != ArchiveVerdict::kSafe) {
    return verdict;
  }

  // The local headers, in file order, must follow each other with nothing between them:
  // an extractor that reads the file front to back then finds exactly these members.
  const ArchiveReader read = FileReader(path);
  const std::vector<const ZipEntry*> order = InFileOrder(entries);
  uint64_t expected = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const ZipEntry& entry = *order[i];
    if (entry.localHeaderOffset != expected) return ArchiveVerdict::kHiddenData;
    std::string header;
    std::string tail;
    if (!read(entry.localHeaderOffset, 30, &header) || LocalHeaderLength(header) == 0 ||
        !read(entry.localHeaderOffset + 30, LocalHeaderLength(header) - 30, &tail)) {
      return ArchiveVerdict::kLocalMismatch;
    }
    header += tail;
    uint64_t dataOffset = 0;
    if (const ArchiveVerdict verdict = CheckLocalHeader(entry, header, &dataOffset);
        verdict != ArchiveVerdict::kSafe) {
      return verdict;
    }
    const uint64_t dataEnd = dataOffset + entry.compressedSize;
    const uint64_t next = i + 1 < order.size() ? order[i + 1]->localHeaderOffset : directoryOffset;
    if (next < dataEnd) return ArchiveVerdict::kHiddenData;
    // Nothing but a descriptor fits a gap: a longer one is refused before it is read.
    if (next - dataEnd > 24) return ArchiveVerdict::kHiddenData;
    std::string gap;
    if (next > dataEnd && !read(dataEnd, static_cast<size_t>(next - dataEnd), &gap)) {
      return ArchiveVerdict::kLocalMismatch;
    }
    if (const ArchiveVerdict verdict = CheckAfterData(entry, gap);
        verdict != ArchiveVerdict::kSafe) {
      return verdict;
    }
    expected = next;
  }
  if (expected != directoryOffset) return ArchiveVerdict::kHiddenData;
  *members = std::move(entries);
  return ArchiveVerdict::kSafe;
}

bool IsArchiveSafe(const std::string& archive, const std::string& packageFolder) {
  std::vector<ZipEntry> members;
  return CheckArchive(archive, packageFolder, &members) == ArchiveVerdict::kSafe;
}

}  // namespace packages
