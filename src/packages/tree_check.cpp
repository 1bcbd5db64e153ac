#include "packages/tree_check.h"

#include <zlib.h>

#include <map>
#include <memory>

#include "packages/exclusions.h"
#include "platform/fs.h"

namespace packages {

namespace {

constexpr size_t kChunk = 1 << 20;

struct Expected {
  bool isDirectory = false;
  bool required = false;  // a file that must be there (not excluded)
  uint64_t size = 0;
  uint32_t crc = 0;
};

// Every member and every folder above one, by its path without a trailing slash.
std::map<std::string, Expected> ExpectedTree(const std::vector<ZipEntry>& members,
                                             const std::vector<std::string>& exclusions) {
  std::map<std::string, Expected> tree;
  for (const ZipEntry& member : members) {
    std::string name = member.name;
    while (!name.empty() && name.back() == '/') name.pop_back();
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      tree[name.substr(0, slash)].isDirectory = true;
    }
    Expected& entry = tree[name];
    entry.isDirectory = member.IsDirectory();
    if (!entry.isDirectory) {
      entry.required = !IsExcludedMember(member.name, exclusions);
      entry.size = member.size;
      entry.crc = member.crc;
    }
  }
  return tree;
}

bool WalkMatches(const std::string& folder, const std::string& prefix,
                 std::map<std::string, Expected>& tree, bool checkCrc, size_t* filesFound) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return false;
  for (const platform::FolderEntry& entry : entries) {
    const std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    const auto expected = tree.find(name);
    if (expected == tree.end() || entry.isLink || entry.isSpecial ||
        entry.isDirectory != expected->second.isDirectory) {
      return false;
    }
    const std::string path = folder + "\\" + entry.name;
    if (entry.isDirectory) {
      if (!WalkMatches(path, name, tree, checkCrc, filesFound)) return false;
      continue;
    }
    if (entry.size != expected->second.size) return false;
    uint32_t crc = 0;
    if (checkCrc && (!FileCrc32(path, &crc) || crc != expected->second.crc)) return false;
    if (expected->second.required) ++*filesFound;
  }
  return true;
}

bool ListFiles(const std::string& folder, const std::string& prefix,
               std::vector<std::string>* files) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return false;
  for (const platform::FolderEntry& entry : entries) {
    const std::string name = prefix.empty() ? entry.name : prefix + "\\" + entry.name;
    if (entry.isDirectory) {
      if (!ListFiles(folder + "\\" + entry.name, name, files)) return false;
    } else {
      files->push_back(name);
    }
  }
  return true;
}

}  // namespace

bool StagedTreeMatches(const std::string& root, const std::vector<ZipEntry>& members,
                       const std::vector<std::string>& exclusions, bool checkCrc) {
  std::map<std::string, Expected> tree = ExpectedTree(members, exclusions);
  size_t required = 0;
  for (const auto& [name, entry] : tree) required += entry.required ? 1 : 0;
  size_t found = 0;
  return WalkMatches(root, "", tree, checkCrc, &found) && found == required;
}

bool FileCrc32(const std::string& path, uint32_t* crc) {
  uint64_t size = 0;
  if (!platform::FileSize(path, &size)) return false;
  auto buffer = std::make_unique<char[]>(kChunk);
  uLong value = crc32(0L, Z_NULL, 0);
  for (uint64_t at = 0; at < size;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    if (!platform::ReadFileInto(path, at, buffer.get(), part)) return false;
    value = crc32(value, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(part));
    at += part;
  }
  *crc = static_cast<uint32_t>(value);
  return true;
}

bool FilesEqual(const std::string& a, const std::string& b) {
  uint64_t sizeA = 0, sizeB = 0, time = 0;
  if (!platform::FileSizeAndTime(a, &sizeA, &time) ||
      !platform::FileSizeAndTime(b, &sizeB, &time) || sizeA != sizeB) {
    return false;
  }
  auto left = std::make_unique<char[]>(kChunk);
  auto right = std::make_unique<char[]>(kChunk);
  for (uint64_t at = 0; at < sizeA;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(kChunk, sizeA - at));
    if (!platform::ReadFileInto(a, at, left.get(), part) ||
        !platform::ReadFileInto(b, at, right.get(), part) ||
        std::char_traits<char>::compare(left.get(), right.get(), part) != 0) {
      return false;
    }
    at += part;
  }
  return true;
}

bool TreeContains(const std::string& from, const std::string& to) {
  std::vector<std::string> files;
  if (!ListFiles(from, "", &files)) return false;
  for (const std::string& file : files) {
    if (!FilesEqual(from + "\\" + file, to + "\\" + file)) return false;
  }
  return true;
}

bool MergeTreeInto(const std::string& from, const std::string& to) {
  std::vector<std::string> files;
  if (!ListFiles(from, "", &files)) return false;
  for (const std::string& file : files) {
    const std::string source = from + "\\" + file;
    const std::string target = to + "\\" + file;
    if (FilesEqual(source, target)) continue;
    const size_t slash = target.find_last_of('\\');
    platform::CreateDirectories(target.substr(0, slash));
    platform::CopyFileReplacing(source, target);
  }
  return TreeContains(from, to);
}

}  // namespace packages
