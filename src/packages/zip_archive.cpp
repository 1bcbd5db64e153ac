#include "packages/zip_archive.h"

#include <algorithm>

#include "platform/fs.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 65535;

uint64_t Le(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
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

bool ReadZipDirectory(const std::string& path, std::vector<ZipEntry>* entries, std::string* error) {
  std::string tail;
  uint64_t fileSize = 0;
  if (!platform::ReadFileRange(path, 0, 0, &tail, &fileSize)) return Fail(error, "unreadable");
  if (fileSize < kEndSize) return Fail(error, "too short for a ZIP archive");
  const uint64_t tailStart = fileSize - std::min<uint64_t>(fileSize, kEndSize + kMaxComment);
  if (!platform::ReadFileRange(path, tailStart, static_cast<size_t>(fileSize - tailStart), &tail,
                               &fileSize)) {
    return Fail(error, "unreadable");
  }
  // The last record whose comment length reaches exactly to the end of the file.
  size_t end = std::string::npos;
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (Le(tail, at, 4) == kEndSignature && at + kEndSize + Le(tail, at + 20, 2) == tail.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return Fail(error, "no end of central directory");

  uint64_t count = Le(tail, end + 10, 2);
  uint64_t directorySize = Le(tail, end + 12, 4);
  uint64_t directoryOffset = Le(tail, end + 16, 4);
  if (end >= 20 && Le(tail, end - 20, 4) == kEnd64LocatorSignature) {
    const uint64_t end64 = Le(tail, end - 20 + 8, 8);
    std::string record;
    if (!platform::ReadFileRange(path, end64, 56, &record, &fileSize) || record.size() < 56 ||
        Le(record, 0, 4) != kEnd64Signature) {
      return Fail(error, "damaged ZIP64 end of central directory");
    }
    count = Le(record, 32, 8);
    directorySize = Le(record, 40, 8);
    directoryOffset = Le(record, 48, 8);
  }
  if (directoryOffset + directorySize > fileSize || directorySize > (1u << 30)) {
    return Fail(error, "central directory lies outside the file");
  }
  std::string directory;
  if (!platform::ReadFileRange(path, directoryOffset, static_cast<size_t>(directorySize),
                               &directory, &fileSize) ||
      directory.size() != directorySize) {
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
    // Every member's data must lie before the directory: a file cut short fails here.
    if (entry.localHeaderOffset + 30 + nameLength + entry.compressedSize > directoryOffset) {
      return Fail(error, "member data lies outside the file");
    }
    entries->push_back(std::move(entry));
    at += 46 + nameLength + extraLength + commentLength;
  }
  return true;
}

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
