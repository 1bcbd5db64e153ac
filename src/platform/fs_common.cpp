// The parts of the file service built on the platform's own operations: the buffering of
// OutputFile and ranged reads.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/fs.h"
#include "platform/fs_raw.h"
#include "platform/process.h"

namespace platform {

// Any value that is not a named reason, kFailed included, falls through to "failed".
const char* FileErrorName(FileError error) {
  switch (error) {
    case FileError::kOk:
      return "ok";
    case FileError::kNotFound:
      return "not found";
    case FileError::kAccessDenied:
      return "access denied";
    case FileError::kExists:
      return "already exists";
    case FileError::kInUse:
      return "in use";
    case FileError::kNoSpace:
      return "no space";
    case FileError::kFailed:
      break;
  }
  return "failed";
}

// Lists the folder of `path` and deletes each "<name>.tmp<process>-<n>" file whose process is
// neither this one nor still running. A path that is empty or has no separator does nothing, and
// so does a folder that can't be listed.
void RemoveStaleTemporaries(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (path.empty() || slash == std::string::npos) return;
  const std::string folder = path.substr(0, slash);
  const std::string prefix = path.substr(slash + 1) + ".tmp";
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.isDirectory || entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<name>.tmp<process>-<n>"
    const std::string rest = entry.name.substr(prefix.size());
    const size_t dash = rest.find('-');
    // The process part must be 1 to 9 digits, so stoul can't throw and the value fits in 32 bits.
    // The counter must be non-empty digits. For example, "log.txt.tmp1234-7" gives rest "1234-7",
    // dash 4 and writer 1234.
    if (dash == 0 || dash == std::string::npos || dash > 9 ||
        rest.find_first_not_of("0123456789") != dash ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string::npos ||
        dash + 1 == rest.size()) {
      continue;
    }
    const uint32_t writer = static_cast<uint32_t>(std::stoul(rest.substr(0, dash)));
    if (writer == CurrentProcessId() || IsProcessAlive(writer)) continue;
    // A backslash separates folders on every platform, so this join works everywhere.
    DeleteFileAt(folder + "\\" + entry.name);
  }
}

bool FileSize(const std::string& path, uint64_t* size) {
  uint64_t time = 0;
  *size = 0;
  return FileSizeAndTime(path, size, &time);
}

namespace {

// Shared state of the test seams, always changed under `mutex`. `counted` counts name changes
// since the last InjectNameChangeFaults; `first` and `count` give the window of them that fail.
struct Seams {
  std::mutex mutex;
  int counted = 0;
  int first = -1;
  int count = 0;
  FileError error = FileError::kFailed;
  bool recording = false;
  std::set<std::string> unflushed;  // native paths
  // Renames whose new name is not yet durable, in the order they happened: (from, to).
  std::vector<std::pair<std::string, std::string>> renames;
};

// Empty when the path has no separator.
std::string NativeParent(const std::string& native) {
  const size_t slash = native.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : native.substr(0, slash);
}
Seams& TheSeams() {
  static Seams* const seams = new Seams;  // never destroyed: workers may outlive main
  return *seams;
}

}  // namespace

void InjectNameChangeFaults(int first, int count, FileError error) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.counted = 0;
  s.first = first;
  s.count = count;
  s.error = error;
}

int NameChangesCounted() {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.counted;
}

bool NameChangeFault(FileResult* result) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int at = s.counted++;
  // Every call is counted, even with no faults set, so NameChangesCounted covers all of them. With
  // first 2 and count 3, calls 2, 3 and 4 fail.
  if (s.first < 0 || at < s.first || at >= s.first + s.count) return false;
  *result = s.error;
  return true;
}

void RecordUnflushedWrites(bool record) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.recording = record;
  s.unflushed.clear();
  s.renames.clear();
}

void NoteUnflushedWrite(const std::string& path) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.recording) s.unflushed.insert(NativePath(path));
}

void NoteFlushed(const std::string& path) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Erased whether or not recording is on.
  s.unflushed.erase(NativePath(path));
}

// A deleted file has nothing left to zero, so its note is dropped like a flushed one.
void NoteDeleted(const std::string& path) { NoteFlushed(path); }

void NoteFolderFlushed(const std::string& path) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string folder = NativePath(path);
  // Only renames whose new name lies directly in this folder become durable. Both sides are native
  // paths, so the comparison holds however the folder was spelled.
  std::erase_if(s.renames, [&folder](const std::pair<std::string, std::string>& rename) {
    return NativeParent(rename.second) == folder;
  });
}

// Carries each unflushed note of `from`, or of anything under it, over to the new name. With "d\a"
// noted, renaming d to e notes "e\a". The separator check keeps "d2\a" from matching "d".
void NoteRenamed(const std::string& from, const std::string& to, bool durable) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.recording) return;
  const std::string source = NativePath(from);
  const std::string target = NativePath(to);
  if (!durable) s.renames.emplace_back(source, target);
  std::set<std::string> moved;
  for (auto it = s.unflushed.begin(); it != s.unflushed.end();) {
    const std::string& path = *it;
    const bool inside = path.size() > source.size() &&
                        path.compare(0, source.size(), source) == 0 &&
                        (path[source.size()] == '/' || path[source.size()] == '\\');
    if (path == source || inside) {
      moved.insert(target + path.substr(source.size()));
      it = s.unflushed.erase(it);
    } else {
      ++it;
    }
  }
  // A file renamed over a noted one replaces it.
  s.unflushed.erase(target);
  // Inserted after the erase, because `moved` may hold the target itself (when `from` was noted).
  s.unflushed.insert(moved.begin(), moved.end());
}

// The notes are taken under the lock and the work is done without it. OutputFile::Open calls
// NoteUnflushedWrite, which takes the same non-recursive mutex; because recording is already off,
// these rewrites are not noted.
size_t SimulatePowerCut() {
  std::set<std::string> lost;
  std::vector<std::pair<std::string, std::string>> renames;
  {
    Seams& s = TheSeams();
    std::lock_guard<std::mutex> lock(s.mutex);
    lost.swap(s.unflushed);
    renames.swap(s.renames);
    s.recording = false;
  }
  size_t zeroed = 0;
  for (const std::string& path : lost) {
    uint64_t size = 0;
    if (!FileSize(path, &size)) continue;
    OutputFile file(1 << 16);
    // Open truncates the file, and writing `size` zeros restores its length. A file that can't be
    // sized or opened is skipped. Write failures surface in Close, and then the file is not
    // counted.
    if (!file.Open(path)) continue;
    const std::string zeros(1 << 16, '\0');
    for (uint64_t left = size; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      file.Write(zeros.data(), piece);
      left -= piece;
    }
    if (file.Close()) ++zeroed;
  }
  // A new name whose folder was never flushed is not there after the cut: the last first.
  for (auto rename = renames.rbegin(); rename != renames.rend(); ++rename) {
    // Undone in reverse, so that a then b, b then c unwinds as c to b, then b to a. Failures are
    // ignored.
    RenamePath(rename->second, rename->first);
  }
  return zeroed;
}

OutputFile::OutputFile(size_t bufferSize) : handle_(kNoRawFile), buffer_(bufferSize) {}

OutputFile::~OutputFile() {
  if (handle_ != kNoRawFile) CloseRaw(handle_);
}

FileResult OutputFile::Failed() {
  if (error_ == FileError::kOk) {
    // Only the first failure is kept. A platform reason of kOk becomes kFailed, so a failed call
    // never reads as success.
    error_ = FileResult::LastError().error();
    if (error_ == FileError::kOk) error_ = FileError::kFailed;
  }
  return error_;
}

FileResult OutputFile::Open(const std::string& path) {
  // The file is noted before it is created, so the power-cut seam sees every file this class
  // writes.
  NoteUnflushedWrite(path);
  handle_ = CreateRawForWrite(path);
  used_ = 0;
  error_ = FileError::kOk;
  return handle_ == kNoRawFile ? Failed() : FileResult();
}

FileResult OutputFile::OpenAt(const std::string& path, uint64_t offset) {
  NoteUnflushedWrite(path);
  handle_ = OpenRawAt(path, offset);
  used_ = 0;
  error_ = FileError::kOk;
  return handle_ == kNoRawFile ? Failed() : FileResult();
}

FileResult OutputFile::Write(const char* data, size_t size) {
  if (error_ != FileError::kOk) return error_;
  // On overflow the buffer is flushed first, so order is kept. With a 64 KiB buffer, a piece of 64
  // KiB or more then goes straight to the file, and a smaller one starts a fresh buffer.
  if (used_ + size > buffer_.size()) {
    if (FileResult flushed = Flush(); !flushed) return flushed;
    if (size >= buffer_.size()) {  // a large piece goes straight to the file
      return WriteRaw(handle_, data, size) ? FileResult() : Failed();
    }
  }
  std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
  return FileResult();
}

FileResult OutputFile::Flush() {
  if (used_ > 0 && error_ == FileError::kOk && !WriteRaw(handle_, buffer_.data(), used_)) {
    Failed();
  }
  // Reset even on failure: the buffered bytes are dropped, and the kept error makes every later
  // Write fail.
  used_ = 0;
  return error_;
}

FileResult OutputFile::Seek(uint64_t offset) {
  // Flushed first, so the buffered bytes land at the old position.
  if (FileResult flushed = Flush(); !flushed) return flushed;
  return SeekRaw(handle_, offset) ? FileResult() : Failed();
}

FileResult OutputFile::Close() {
  // Without an open handle, it returns the kept error, or kFailed if none was kept.
  if (handle_ == kNoRawFile) return error_ == FileError::kOk ? FileError::kFailed : error_;
  Flush();
  const bool closed = CloseRaw(handle_);
  handle_ = kNoRawFile;
  if (!closed) Failed();
  return error_;
}

FileResult ReadFileRange(const std::string& path, uint64_t offset, size_t size, std::string* bytes,
                         uint64_t* fileSize) {
  uint64_t writeTime = 0;
  if (!FileSizeAndTime(path, fileSize, &writeTime)) return FileResult::LastError();
  if (IsDirectory(path)) return FileError::kFailed;
  // The read is clamped to the file. With size 100, offset 90 and a request of 50, it reads 10
  // bytes; an offset at or past the end gives empty bytes and success. On failure, `bytes` is
  // untouched.
  std::string out(offset >= *fileSize ? 0 : std::min<uint64_t>(size, *fileSize - offset), '\0');
  if (!out.empty()) {
    if (FileResult read = ReadFileInto(path, offset, out.data(), out.size()); !read) return read;
  }
  *bytes = std::move(out);
  return FileResult();
}

}  // namespace platform
