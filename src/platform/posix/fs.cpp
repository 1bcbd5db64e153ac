/*
 * Implements the platform file functions with POSIX calls. Paths are first made native by turning
 * every backslash into a slash. errno is mapped to FileError values by FileResult::LastError,
 * which callers must invoke right after the failing call. Times are given as 100-nanosecond counts
 * from the epoch the constant's name gives. Renames, moves, deletes and link removals first ask
 * NameChangeFault, which may return a result in place of the operation, and report success through
 * the Note* calls. FileLock holds an exclusive flock on a lock file and keeps the descriptor in
 * handle_ until it is released.
 */
#include "platform/fs.h"
#include "platform/fs_raw.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace platform {
namespace {

// Loops because write may take only part of the bytes, and retries on EINTR. On any other failure
// it returns false with errno left for LastError.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Added to Unix seconds before scaling to 100-nanosecond units. For example, tv_sec 0 and tv_nsec
// 500 give 11644473600 * 10^7 + 5.
constexpr int64_t kUnixEpochIn1601Seconds = 11644473600;
// How many times TryLock reopens the lock file after finding that the file it locked was unlinked.
constexpr int kLockAttempts = 100;

uint64_t WriteTimeOf(const struct stat& st) {
  return static_cast<uint64_t>((st.st_mtim.tv_sec + kUnixEpochIn1601Seconds) * 10000000LL +
                               st.st_mtim.tv_nsec / 100);
}

// Uses st_ctim, the inode's status-change time, not a creation time.
uint64_t ChangeTimeOf(const struct stat& st) {
  return static_cast<uint64_t>((st.st_ctim.tv_sec + kUnixEpochIn1601Seconds) * 10000000LL +
                               st.st_ctim.tv_nsec / 100);
}

}  // namespace

// No other rewriting takes place: "a\\b\\c" becomes "a/b/c", and an empty path stays empty.
std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

// Entries keep readdir's order. lstat reports a link as a link rather than as its target. An entry
// that vanishes between readdir and lstat is skipped, and the vector is cleared only once the
// folder has opened.
bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  const std::string native = NativePath(path);
  DIR* dir = opendir(native.c_str());
  if (!dir) return false;
  entries->clear();
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = native + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    FolderEntry item{name, S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
    item.writeTime = WriteTimeOf(st);
    item.fileId = static_cast<uint64_t>(st.st_ino);
    item.changeTime = ChangeTimeOf(st);
    if (S_ISLNK(st.st_mode)) {
      item.isLink = true;
      struct stat target;
      // For a link, isDirectory follows the target. A dangling link counts as not a directory.
      item.isDirectory = stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    } else {
      item.isSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    }
    entries->push_back(std::move(item));
  }
  closedir(dir);
  return true;
}

// Uses stat, so a link reports its target's size and time.
bool FileSizeAndTime(const std::string& path, uint64_t* size, uint64_t* writeTime) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  *writeTime = WriteTimeOf(st);
  return true;
}

// Reads errno as it stands now, so any call in between could change the answer. errno 0 and
// unlisted codes both give kFailed.
FileResult FileResult::LastError() {
  switch (errno) {
    case 0:
      return FileError::kFailed;
    case ENOENT:
    case ENOTDIR:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileError::kAccessDenied;
    case EEXIST:
    case ENOTEMPTY:
      return FileError::kExists;
    case EBUSY:
    case ETXTBSY:
      return FileError::kInUse;
    case ENOSPC:
    case EDQUOT:
      return FileError::kNoSpace;
    default:
      return FileError::kFailed;
  }
}

// Truncates the destination before copying. A read or write failure leaves it partly written. A
// close error on the destination is reported only when nothing failed before it.
FileResult CopyFileReplacing(const std::string& source, const std::string& destination) {
  NoteUnflushedWrite(destination);
  const int in = open(NativePath(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FileResult::LastError();
  const int out =
      open(NativePath(destination).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  FileResult result = out >= 0 ? FileResult() : FileResult::LastError();
  char buffer[1 << 16];
  while (result) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) result = FileResult::LastError();
      break;
    }
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      result = FileResult::LastError();
    }
  }
  close(in);
  if (out >= 0 && close(out) != 0 && result) result = FileResult::LastError();
  return result;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every prefix ending at a slash, then the whole path, ignoring EEXIST. Starting at 1
// skips the root of an absolute path: "/a/b" tries "/a", then "/a/b". The mode is further narrowed
// by the process umask.
FileResult CreateDirectories(const std::string& path, FileAccess access) {
  const std::string native = NativePath(path);
  if (native.empty()) return FileError::kNotFound;
  const mode_t mode = access == kPrivateFile ? 0700 : 0777;
  for (size_t pos = 1; pos <= native.size(); ++pos) {
    if (pos != native.size() && native[pos] != '/') continue;
    const std::string part = native.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return FileResult::LastError();
  }
  // A file where the folder should be.
  struct stat st;
  if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FileError::kExists;
  // A folder an older version made readable by all: the log in it names the user's folders.
  if (access == kPrivateFile && st.st_uid == geteuid() && (st.st_mode & 077) != 0 &&
      chmod(native.c_str(), st.st_mode & 0700) != 0) {
    return FileResult::LastError();
  }
  return FileResult();
}

// Reads until end of file instead of trusting st_size. A directory gives kFailed. *bytes is
// assigned only on success.
FileResult ReadFileBytes(const std::string& path, std::string* bytes) {
  int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileResult::LastError();
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return FileError::kFailed;
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const FileResult failed = FileResult::LastError();
      close(fd);
      return failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *bytes = std::move(out);
  return FileResult();
}

// Reads exactly size bytes starting at offset. A file that ends early gives kFailed: with size 100
// and 60 bytes left, the next pread returns 0.
FileResult ReadFileInto(const std::string& path, uint64_t offset, char* buffer, size_t size) {
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileResult::LastError();
  size_t done = 0;
  FileResult result;
  while (done < size) {
    const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = FileResult::LastError();
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done == size) return FileResult();
  return result.ok() ? FileResult(FileError::kFailed) : result;
}

// The temporary name adds the pid and a per-process counter, so concurrent writers in one process
// or several never share one, and O_EXCL refuses any leftover. fsync runs before rename, so the
// name switches only to contents already on disk. A failure leaves the old file in place.
FileResult ReplaceFileBytes(const std::string& path, std::string_view bytes, FileAccess access) {
  static std::atomic<unsigned> counter{0};
  RemoveStaleTemporaries(path);
  const std::string native = NativePath(path);
  const std::string temp =
      native + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // A private file is never readable by others, not even as its temporary.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                access == kPrivateFile ? 0600 : 0666);
  if (fd < 0) return FileResult::LastError();
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  // Written this way so close runs even when writing failed.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), native.c_str()) != 0) {
    // Captures errno before unlink can overwrite it.
    const FileResult failed = FileResult::LastError();
    unlink(temp.c_str());
    return failed;
  }
  return FileResult();
}

// O_NOFOLLOW refuses a link in the final path component. A file that doesn't exist yet is created
// owner-only.
FileResult AppendFileBytes(const std::string& path, std::string_view bytes) {
  const int fd =
      open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return FileResult::LastError();
  const bool ok = WriteAll(fd, bytes);
  const FileResult result = ok ? FileResult() : FileResult::LastError();
  close(fd);
  return result;
}

FileResult DeleteFileAt(const std::string& path) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  if (unlink(NativePath(path).c_str()) != 0) return FileResult::LastError();
  NoteDeleted(path);
  return FileResult();
}

// Compares only the slash-converted strings. Links, "." or ".." and case are not resolved.
bool SamePath(const std::string& a, const std::string& b) { return NativePath(a) == NativePath(b); }

// lstat makes any existing name at the target refuse the rename, even a dangling link. NoteRenamed
// marks the move as not durable.
FileResult RenamePath(const std::string& from, const std::string& to) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  const std::string target = NativePath(to);
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return FileError::kExists;
  if (rename(NativePath(from).c_str(), target.c_str()) != 0) return FileResult::LastError();
  NoteRenamed(from, to, /*durable=*/false);
  return FileResult();
}

// Both names must be on one file system for link to succeed.
FileResult MakeHardLink(const std::string& existing, const std::string& link) {
  return ::link(NativePath(existing).c_str(), NativePath(link).c_str()) == 0
             ? FileResult()
             : FileResult::LastError();
}

// rename silently replaces an existing destination.
FileResult MoveFileReplacing(const std::string& from, const std::string& to) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  if (rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) {
    return FileResult::LastError();
  }
  // The power-cut model can't give back a file a replacing move removed: taken as durable.
  NoteRenamed(from, to, /*durable=*/true);
  return FileResult();
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Does not follow a link. A missing path returns the default PathKind. links is the hard-link
// count.
PathKind KindOf(const std::string& path) {
  PathKind kind;
  struct stat st;
  if (lstat(NativePath(path).c_str(), &st) != 0) return kind;
  kind.exists = true;
  kind.isLink = S_ISLNK(st.st_mode);
  kind.isDirectory = S_ISDIR(st.st_mode);
  kind.isFile = S_ISREG(st.st_mode);
  kind.links = static_cast<uint32_t>(st.st_nlink);
  return kind;
}

FileResult FlushFileData(const std::string& path) {
  // Opened without following a link: only a file of the caller's own is flushed.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FileResult::LastError();
  const bool synced = fsync(fd) == 0;
  const FileResult result = synced ? FileResult() : FileResult::LastError();
  close(fd);
  // The note is made only after a successful fsync.
  if (synced) NoteFlushed(path);
  return result;
}

// O_DIRECTORY and O_NOFOLLOW make a file or a link at this path fail to open.
FileResult FlushFolder(const std::string& path) {
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FileResult::LastError();
  // Some file systems can't sync a folder (EINVAL): their entries are as durable as they get.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  const FileResult result = synced ? FileResult() : FileResult::LastError();
  close(fd);
  if (synced) NoteFolderFlushed(path);
  return result;
}

// Something that exists but is not a link gives kFailed. Nothing at the path gives kNotFound.
FileResult RemoveLink(const std::string& path) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  if (!IsLink(path)) return PathExists(path) ? FileError::kFailed : FileError::kNotFound;
  return unlink(NativePath(path).c_str()) == 0 ? FileResult() : FileResult::LastError();
}

FileResult RemoveEmptyFolder(const std::string& path) {
  // rmdir refuses a link to a folder (ENOTDIR) and a folder with anything in it.
  return rmdir(NativePath(path).c_str()) == 0 ? FileResult() : FileResult::LastError();
}

// realpath resolves links, "." and "..". The result is empty when resolving fails or the path is
// not a folder.
std::string ResolvedFolder(const std::string& path) {
  char* resolved = realpath(NativePath(path).c_str(), nullptr);
  if (!resolved) return "";
  std::string folder = resolved;
  free(resolved);
  return IsDirectory(folder) ? folder : "";
}

// Closing the descriptor also releases the flock. The lock file is left in place.
FileLock::~FileLock() {
  if (handle_ != -1) close(static_cast<int>(handle_));
}

// Holding the lock already counts as success. The device and inode check catches a holder that
// unlinked the file between this open and this flock. The lock would then guard an orphan, so the
// loop opens the name again. After kLockAttempts such tries it gives kInUse.
FileResult FileLock::TryLock(const std::string& path) {
  if (handle_ != -1) return FileResult();
  // Each new try follows a holder that deleted the file as it let go: a few are plenty.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return FileResult::LastError();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const FileResult failed = errno == EWOULDBLOCK ? FileError::kInUse : FileResult::LastError();
      close(fd);
      return failed;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(NativePath(path).c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      handle_ = fd;
      path_ = path;
      return FileResult();
    }
    close(fd);
  }
  return FileError::kInUse;
}

// Unlinks while still holding the lock, then closes. A waiter that opened the old file gets the
// lock and sees the inode mismatch in TryLock.
void FileLock::ReleaseDeleting() {
  if (handle_ == -1) return;
  unlink(NativePath(path_).c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
}

// Does nothing here and always reports success.
FileResult HideFolder(const std::string&) { return FileResult(); }

// f_frsize is the fundamental block size. A zero value counts as failure.
bool VolumeClusterSize(const std::string& path, uint64_t* bytes) {
  struct statvfs info;
  if (statvfs(NativePath(path).c_str(), &info) != 0 || info.f_frsize == 0) return false;
  *bytes = info.f_frsize;
  return true;
}

// f_bavail counts blocks available to unprivileged users, so blocks reserved for root are
// excluded.
bool FreeDiskSpace(const std::string& path, uint64_t* bytes) {
  struct statvfs info;
  if (statvfs(NativePath(path).c_str(), &info) != 0) return false;
  *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return true;
}

// Raw handles are file descriptors carried in an intptr_t, with kNoRawFile on failure.
intptr_t CreateRawForWrite(const std::string& path) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? kNoRawFile : fd;
}

// Cuts the file to offset and positions there, so writing resumes at offset. A 5000-byte file
// opened at 1000 becomes 1000 bytes long, and a shorter file is extended with zeros.
intptr_t OpenRawAt(const std::string& path, uint64_t offset) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return kNoRawFile;
  if (ftruncate(fd, static_cast<off_t>(offset)) != 0 ||
      lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    close(fd);
    return kNoRawFile;
  }
  return fd;
}

bool WriteRaw(intptr_t file, const char* data, size_t size) {
  return WriteAll(static_cast<int>(file), std::string_view(data, size));
}

bool SeekRaw(intptr_t file, uint64_t offset) {
  return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool CloseRaw(intptr_t file) { return close(static_cast<int>(file)) == 0; }

}  // namespace platform
