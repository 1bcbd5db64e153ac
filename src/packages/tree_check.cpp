/*
 * Compares folder trees on disk with what is expected of them. StagedTreeMatches builds the
 * expected tree from the archive members and walks the folder once to match names, kinds and
 * sizes. It then hashes, two at a time, only the files whose write time is not already vouched
 * for. MergeBackupInto walks a backup and decides file by file, through byte comparison and a WAV
 * header check, which copy stays in place. The CRC, flush and comparison helpers read in 1 MiB
 * chunks, and the threads they use share only an atomic index.
 */
#include "packages/tree_check.h"

#include <zlib.h>
#ifdef ORVANE_LIBDEFLATE_CRC
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"
#include "packages/exclusions.h"
#include "platform/fs.h"

namespace packages {

namespace {

// One read is 1 MiB; FilesEqual holds two such buffers at once.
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
  // Each member also adds the folders above it, so "a/b/c.dds" makes "a" and "a/b" expected
  // folders even if the archive lists no entry for them.
  std::map<std::string, Expected> tree;
  for (const ZipEntry& member : members) {
    std::string name = member.name;
    while (!name.empty() && name.back() == '/') name.pop_back();
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      tree[name.substr(0, slash)].isDirectory = true;
    }
    // A directory member, with its trailing slash stripped, lands on the same key its files'
    // prefixes use, so it makes no second entry.
    Expected& entry = tree[name];
    entry.isDirectory = member.IsDirectory();
    if (!entry.isDirectory) {
      // Excluded files stay in the tree, so finding one is allowed, but they are not counted among
      // the files that must be found.
      entry.required = !IsExcludedMember(member.name, exclusions);
      entry.size = member.size;
      entry.crc = member.crc;
    }
  }
  return tree;
}

// A file found where the expected tree has it, with the checksum it must have.
struct FoundFile {
  std::string path;
  CheckedFile file;
};

// Fails at the first entry the tree lacks, at a link or special entry, at a file where a folder is
// expected or the reverse, and at a file of another size. Missing files are not seen here: the
// caller compares `filesFound` with the count of required files.
bool WalkMatches(const std::string& folder, const std::string& prefix,
                 std::map<std::string, Expected>& tree, std::vector<FoundFile>* files,
                 size_t* filesFound) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return false;
  for (const platform::FolderEntry& entry : entries) {
    // Tree keys are '/'-joined member paths, while `path` below is the on-disk path joined with
    // backslashes.
    const std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    const auto expected = tree.find(name);
    if (expected == tree.end() || entry.isLink || entry.isSpecial ||
        entry.isDirectory != expected->second.isDirectory) {
      return false;
    }
    const std::string path = folder + "\\" + entry.name;
    if (entry.isDirectory) {
      if (!WalkMatches(path, name, tree, files, filesFound)) return false;
      continue;
    }
    if (entry.size != expected->second.size) return false;
    // The CRC stored here is the expected one; StagedTreeMatches compares it with the file's bytes
    // later.
    files->push_back({path, {name, entry.size, entry.writeTime, expected->second.crc}});
    if (expected->second.required) ++*filesFound;
  }
  return true;
}

// Relative names here are joined with backslashes, ready to be appended to both the backup and the
// live folder.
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

// 1 when the file is a WAV whose RIFF header agrees with its length, 0 when it is a WAV
// whose header says more or less than is there, -1 for anything else.
int WavWhole(const std::string& path, uint64_t size) {
  std::string head;
  uint64_t fileSize = 0;
  if (!platform::ReadFileRange(path, 0, 12, &head, &fileSize) || head.size() != 12 ||
      head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) {
    return -1;
  }
  // RIFF's size field counts what follows its first 8 bytes, so a field of 36 agrees with a
  // 44-byte file.
  return core::ReadLittleEndian(head, 4, 4) + 8 == size ? 1 : 0;
}

// True when the backup's copy should replace the one in place.
bool BackupCopyIsBetter(const std::string& backup, const std::string& live) {
  uint64_t backupSize = 0;
  uint64_t liveSize = 0;
  if (!platform::FileSize(backup, &backupSize)) return false;
  // A readable backup copy beats a live one whose size can't be read.
  if (!platform::FileSize(live, &liveSize)) return true;
  const int backupWhole = WavWhole(backup, backupSize);
  const int liveWhole = WavWhole(live, liveSize);
  // A whole 1000-byte WAV backup against a cut 600-byte live WAV gives 1 and 0, so the backup
  // wins. In other cases the longer copy wins, and on equal sizes the live copy stays because `>`
  // is strict.
  if (backupWhole == 1 && liveWhole == 0) return true;
  if (liveWhole == 1 && backupWhole == 0) return false;
  return backupSize > liveSize;
}

}  // namespace

BackupMerge MergeBackupInto(const std::string& backup, const std::string& live) {
  BackupMerge merge;
  std::vector<std::string> files;
  // A backup that can't be listed is left untouched and reported as incomplete.
  if (!ListFiles(backup, "", &files)) {
    merge.complete = false;
    return merge;
  }
  for (const std::string& file : files) {
    const std::string saved = backup + "\\" + file;
    const std::string target = live + "\\" + file;
    if (platform::IsDirectory(target)) {
      merge.complete = false;  // a folder of the user's where the file goes back
      continue;
    }
    // Only a differing copy in place needs a choice; an equal one falls through and is deleted
    // from the backup below.
    if (platform::PathExists(target) && !FilesEqual(saved, target)) {
      if (!BackupCopyIsBetter(saved, target)) {
        merge.anyKept = true;  // the whole one is in place; the backup's stays
        continue;
      }
      // The one in place is cut: it goes into the backup, and the backup's takes its place.
      if (platform::CopyFileReplacing(target, saved + ".installed")) {
        merge.anyKept = true;
      } else {
        merge.complete = false;
        continue;
      }
    }
    if (!platform::PathExists(target)) {
      // A failure here shows up below as a copy that doesn't match.
      platform::CreateDirectories(core::ParentFolder(target));
    }
    // The copy is skipped when the files are already equal. The backup's file is deleted only
    // after a byte comparison proves the target holds it, so a failed copy leaves it in the
    // backup.
    if (!FilesEqual(saved, target)) platform::CopyFileReplacing(saved, target);
    if (FilesEqual(saved, target)) {
      platform::DeleteFileAt(saved);
    } else {
      merge.complete = false;
    }
  }
  return merge;
}

bool StagedTreeMatches(const std::string& root, const std::vector<ZipEntry>& members,
                       const std::vector<std::string>& exclusions, bool checkCrc,
                       const std::map<std::string, uint64_t>* unchangedSince,
                       std::vector<CheckedFile>* checked) {
  std::map<std::string, Expected> tree = ExpectedTree(members, exclusions);
  size_t required = 0;
  for (const auto& [name, entry] : tree) required += entry.required ? 1 : 0;
  size_t found = 0;
  std::vector<FoundFile> files;
  // `found` counts only required files, so one missing required file makes it differ from
  // `required` even when its folder exists.
  if (!WalkMatches(root, "", tree, &files, &found) || found != required) return false;
  std::vector<std::string> paths;
  std::vector<const FoundFile*> read;
  for (const FoundFile& file : files) {
    // Without `checkCrc` nothing is hashed, yet `checked` still receives every file found.
    if (!checkCrc) break;
    if (unchangedSince) {
      const auto known = unchangedSince->find(file.file.name);
      // A file whose write time equals the one in `unchangedSince` is trusted by its size alone.
      if (known != unchangedSince->end() && known->second == file.file.writeTime) continue;
    }
    paths.push_back(file.path);
    read.push_back(&file);
  }
  // `crcs[i]` belongs to `read[i]`. An unreadable file gives nullopt, which never equals a
  // recorded CRC, so it fails the match.
  const std::vector<std::optional<uint32_t>> crcs = FileCrc32s(paths);
  for (size_t i = 0; i < read.size(); ++i) {
    if (crcs[i] != read[i]->file.crc) return false;
  }
  if (checked) {
    checked->clear();
    for (FoundFile& file : files) checked->push_back(std::move(file.file));
  }
  return true;
}

namespace {

// Calls `each(i, reports)` for every i below `count` on `workers` threads (this one among
// them, the only one with `reports` true), each taking the next i as it is free.
void OnWorkers(size_t count, size_t workers, const std::function<void(size_t, bool)>& each) {
  // `next++` hands each index to exactly one thread. The calling thread works too, so 5 items on 2
  // workers start one extra thread, and a count of 0 starts none. The jthreads join when `threads`
  // is destroyed, so this returns only after every call has ended.
  std::atomic<size_t> next{0};
  const auto work = [&](bool reports) {
    for (size_t i = next++; i < count; i = next++) each(i, reports);
  };
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < std::min(workers, count); ++i) threads.emplace_back(work, false);
  work(true);
}

}  // namespace

std::vector<std::optional<uint32_t>> FileCrc32s(
    const std::vector<std::string>& paths,
    const std::function<void(size_t done, size_t total)>& progress,
    std::chrono::milliseconds every) {
  std::vector<std::optional<uint32_t>> crcs(paths.size());
  std::atomic<size_t> done{0};
  // `reported` is touched only by the calling thread, the one with `reports` true, so it needs no
  // lock.
  auto reported = std::chrono::steady_clock::now();
  // Two readers keep the disk busy while the other computes; more gain nothing on most
  // machines and crowd the rest of the install.
  OnWorkers(paths.size(), 2, [&](size_t i, bool reports) {
    uint32_t crc = 0;
    // Each slot of `crcs` is written by the one thread that took its index.
    if (FileCrc32(paths[i], &crc)) crcs[i] = crc;
    ++done;
    const auto now = std::chrono::steady_clock::now();
    if (reports && progress && now - reported >= every) {
      reported = now;
      progress(done.load(), paths.size());
    }
  });
  return crcs;
}

bool NoLinkOnTheWay(const std::string& base, const std::string& relative) {
  std::string path = base;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    // For "a/b", base\a is looked at first, then base\a\b; once no slash is left, substr with npos
    // takes the rest of the string.
    path += "\\" + relative.substr(start, slash == std::string::npos ? slash : slash - start);
    const platform::PathKind kind = platform::KindOf(path);
    if (!kind.exists) return true;
    if (kind.isLink) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool IsOwnPlainFile(const std::string& base, const std::string& relative) {
  const platform::PathKind kind = platform::KindOf(base + "\\" + relative);
  // `links == 1` refuses a file that has another hard link.
  return kind.isFile && kind.links == 1 && NoLinkOnTheWay(base, relative);
}

platform::FileResult FlushFiles(const std::vector<std::string>& paths) {
  std::mutex mutex;
  platform::FileResult first;
  // The disk takes several flushes at once better than one after the other.
  OnWorkers(paths.size(), 4, [&](size_t i, bool) {
    if (const platform::FileResult flushed = platform::FlushFileData(paths[i]); !flushed) {
      std::lock_guard<std::mutex> lock(mutex);
      // A default result counts as success, so only the first failure is stored; later ones find
      // `first` already failed and leave it.
      if (first) first = flushed;
    }
  });
  return first;
}

uint32_t Crc32(uint32_t crc, const char* data, size_t size) {
#ifdef ORVANE_LIBDEFLATE_CRC
  return libdeflate_crc32(crc, data, size);
#else
  uLong value = crc;
  while (size > 0) {  // zlib takes at most 4 GiB at once
    // Feeding zlib parts of at most 1 GiB keeps each length within its uInt. A 3 GiB buffer takes
    // three calls, each continuing the previous value.
    const uInt part = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    value = crc32(value, reinterpret_cast<const Bytef*>(data), part);
    data += part;
    size -= part;
  }
  return static_cast<uint32_t>(value);
#endif
}

bool FileCrc32(const std::string& path, uint32_t* crc) {
  uint64_t size = 0;
  if (!platform::FileSize(path, &size)) return false;
  auto buffer = std::make_unique<char[]>(kChunk);
  uint32_t value = 0;
  // An empty file succeeds with CRC 0; each 1 MiB chunk continues the running value.
  for (uint64_t at = 0; at < size;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    if (!platform::ReadFileInto(path, at, buffer.get(), part)) return false;
    value = Crc32(value, buffer.get(), part);
    at += part;
  }
  *crc = value;
  return true;
}

bool FilesEqual(const std::string& a, const std::string& b) {
  // Only the sizes are compared here; both write times go into one shared variable that is not
  // used.
  uint64_t sizeA = 0, sizeB = 0, time = 0;
  if (!platform::FileSizeAndTime(a, &sizeA, &time) ||
      !platform::FileSizeAndTime(b, &sizeB, &time) || sizeA != sizeB) {
    return false;
  }
  auto left = std::make_unique<char[]>(kChunk);
  auto right = std::make_unique<char[]>(kChunk);
  // Both files are compared chunk by chunk, and any read failure counts as a difference.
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

}  // namespace packages
