// File system service. Paths are narrow UTF-8; '\' and '/' both separate folders on
// every platform, so paths built by concatenation with backslashes work everywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Why a file operation failed, in terms a caller can act on or report.
enum class FileError {
  kOk,
  kNotFound,      // the file or a folder of its path is not there
  kAccessDenied,  // no permission, or a read-only file
  kExists,        // the target is there already (or a folder is not empty)
  kInUse,         // another program holds it open
  kNoSpace,       // the volume is full
  kFailed,        // anything else
};

// A word for the reason ("in use"), for the log and for tests.
const char* FileErrorName(FileError error);

// What an operation that changes the file system returns: success, or why it failed.
class FileResult {
 public:
  FileResult() = default;
  FileResult(FileError error) : error_(error) {}  // NOLINT: a reason is a result
  // The reason the platform gives for the call that just failed on this thread.
  static FileResult LastError();

  bool ok() const { return error_ == FileError::kOk; }
  explicit operator bool() const { return ok(); }
  FileError error() const { return error_; }

 private:
  FileError error_ = FileError::kOk;
};

// The path as this platform's own tools and calls want it (its own separators).
std::string NativePath(const std::string& path);

// True when the path's attributes can be read (a file, a folder or anything else).
bool PathExists(const std::string& path);

// True when the path exists and is a folder.
bool IsDirectory(const std::string& path);

// Who may read a file the program writes: everyone the system lets (the default), or,
// where the platform has such permissions, this user only (the settings, with the token).
enum FileAccess { kSharedFile, kPrivateFile };

// Creates the folder and every missing parent. An existing folder is success. A private
// folder (the log's) is this user's only: on POSIX the folders it makes are 0700 and an
// existing last folder of this user's is narrowed to 0700; on Windows the user's profile
// folders it lives in already give access to this user only, and it inherits that.
FileResult CreateDirectories(const std::string& path, FileAccess access = kSharedFile);

// Reads the whole file as bytes. Fails, saying why, when it can't be opened or read (a
// folder is kFailed).
FileResult ReadFileBytes(const std::string& path, std::string* bytes);

// Reads up to `size` bytes from `offset` and gives the file's whole size. Fails, saying
// why, when the file can't be opened or read.
FileResult ReadFileRange(const std::string& path, uint64_t offset, size_t size, std::string* bytes,
                         uint64_t* fileSize);

// Reads exactly `size` bytes from `offset` into `buffer` (little-endian samples are read
// straight into their array this way). kFailed when fewer are there.
FileResult ReadFileInto(const std::string& path, uint64_t offset, char* buffer, size_t size);

// Writes the bytes to a new file in the same folder ("<name>.tmp<process>-<n>") and renames
// it over `path`, so a crash leaves either the old or the new file, never a torn one.
// False when the folder can't be written; the old file is then untouched. Temporaries of
// `path` left by a writer that has ended are removed first.
FileResult ReplaceFileBytes(const std::string& path, std::string_view bytes,
                            FileAccess access = kSharedFile);

// Adds the bytes at the end of the file, which is made when missing (an append log: other
// readers may have it open meanwhile). A link in the file's place is refused, never
// followed: whoever can write the folder must not make the log write somewhere else.
FileResult AppendFileBytes(const std::string& path, std::string_view bytes);

// Deletes the temporaries of ReplaceFileBytes for `path` whose writing process has ended
// (a crash or a kill between writing and renaming leaves them).
void RemoveStaleTemporaries(const std::string& path);

// Deletes a file. False when it can't be deleted (a missing file is false too).
FileResult DeleteFileAt(const std::string& path);

// Size and last-write time (a Windows FILETIME value: 100-ns intervals since 1601 UTC).
bool FileSizeAndTime(const std::string& path, uint64_t* size, uint64_t* writeTime);
// The size alone; false (and 0) when it can't be read.
bool FileSize(const std::string& path, uint64_t* size);

// Copies a file over an existing one of that name. False when it failed.
FileResult CopyFileReplacing(const std::string& source, const std::string& destination);

struct FolderEntry {
  std::string name;
  bool isDirectory = false;  // a link to a folder counts as a folder
  uint64_t size = 0;
  bool isLink = false;     // a symbolic link or junction (reparse point) itself
  bool isSpecial = false;  // neither file, folder nor link (a device, a pipe)
  uint64_t writeTime = 0;  // as FileSizeAndTime gives it
  // What a copy never carries over, even one that keeps the write time (a backup restored,
  // a folder copied in Explorer): the file's identity on its volume (inode; NTFS file ID)
  // and when its entry last changed (ctime; NTFS change time). 0 where unknown.
  uint64_t fileId = 0;
  uint64_t changeTime = 0;
};

// The entries of a folder ("." and ".." left out); false when it can't be listed.
bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries);

// True when both paths name the same file by this file system's rule for names: without
// case on Windows (as NTFS compares), byte for byte elsewhere.
bool SamePath(const std::string& a, const std::string& b);

// Renames a file or folder on the same volume; an existing target is never replaced. A
// link is renamed as a link.
FileResult RenamePath(const std::string& from, const std::string& to);

// Renames a file over another of that name on the same volume, in one step: the target is
// the old file or the new one, never missing.
FileResult MoveFileReplacing(const std::string& from, const std::string& to);

// A second name for an existing file on the same volume (a hard link): the same bytes,
// without a copy. Fails where the file system has no such links (FAT, exFAT, some shares).
FileResult MakeHardLink(const std::string& existing, const std::string& link);

// True when the path itself is a symbolic link or junction (it is not followed).
bool IsLink(const std::string& path);

// What a path is, read without following a link at its end (on Windows from the handle of
// the entry itself, so a reparse point of any kind shows as one).
struct PathKind {
  bool exists = false;
  bool isLink = false;  // a symbolic link, junction or any other reparse point
  bool isDirectory = false;
  bool isFile = false;  // a regular file
  uint32_t links = 0;   // names the file's data has (hard links), for a file
};
PathKind KindOf(const std::string& path);

// Writes a file's data and size through to the disk (fsync; FlushFileBuffers), so that a
// power cut after this can't leave it holding zeros.
FileResult FlushFileData(const std::string& path);

// Makes the names made, renamed or removed in a folder durable (fsync of the folder). NTFS
// journals its entries itself, so there it is success.
FileResult FlushFolder(const std::string& path);

// Removes a link (to a folder or a file) without touching what it points to.
FileResult RemoveLink(const std::string& path);

// Hides a folder from Explorer's default view (the hidden attribute). A dot-name already
// hides it elsewhere: success there.
FileResult HideFolder(const std::string& path);

// Removes a folder that is empty; a folder with anything in it, a link, or a file is left
// (an error says which). No process is started: one call per folder.
FileResult RemoveEmptyFolder(const std::string& path);

// The folder a path leads to once every link on the way is followed, as a full path; empty
// when it leads to no folder (a link whose target is gone).
std::string ResolvedFolder(const std::string& path);

// Bytes this user may still write on the volume that holds `path`.
bool FreeDiskSpace(const std::string& path, uint64_t* bytes);

// The smallest unit the volume that holds `path` gives a file (its cluster or block).
bool VolumeClusterSize(const std::string& path, uint64_t* bytes);

// An exclusive lock on a file, held until the object goes or the process ends: the system
// releases it then, however the process ended (a lock, unlike a process id, can't outlive
// its holder or be taken over by a stranger).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file when missing and takes the lock at once: kInUse when another holder
  // has it, another reason when the file can't be opened. The lock is on the file that the
  // path names when this returns: one whose holder deleted it meanwhile is let go and the
  // path tried again.
  FileResult TryLock(const std::string& path);
  bool held() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

  // Deletes the file while still holding it, then lets it go. A copy that opened the file
  // before the deletion finds, once it holds it, that the path names no file or another,
  // and tries again: so the lock is never held twice, and no file stays behind.
  void ReleaseDeleting();

 private:
  intptr_t handle_ = -1;
  std::string path_;
};

// A file written front to back through a buffer of its own, for downloads.
class OutputFile {
 public:
  explicit OutputFile(size_t bufferSize);
  ~OutputFile();  // closes without reporting
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file or truncates an existing one.
  FileResult Open(const std::string& path);
  // Opens an existing file to go on writing after its first `offset` bytes (whatever is
  // past them is cut off): a download that continues.
  FileResult OpenAt(const std::string& path, uint64_t offset);
  // Fails, with the first failure's reason, once any write has failed (a full volume is
  // kNoSpace).
  FileResult Write(const char* data, size_t size);
  // Writes what is buffered, then goes on writing at `offset` from the start (a header
  // that is known only once the rest is written).
  FileResult Seek(uint64_t offset);
  // Writes what is buffered and closes; the first failure's reason when anything failed.
  FileResult Close();

 private:
  FileResult Flush();
  // Keeps the first failure: the platform's reason for the call that just failed.
  FileResult Failed();

  intptr_t handle_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  FileError error_ = FileError::kOk;
};

// Tests: a seam in the operations that change names (RenamePath, MoveFileReplacing,
// DeleteFileAt, RemoveLink), counted from this call: the `first`-th (from 0) and the
// `count - 1` after it fail with `error`, as an antivirus scanner's open handle makes them
// fail; `first` -1 ends the faults. Returns nothing; NameChangesCounted tells how many
// such operations ran since.
void InjectNameChangeFaults(int first, int count, FileError error);
int NameChangesCounted();

// Tests: a power cut simulated. While recording, every file written through OutputFile or
// CopyFileReplacing is noted until FlushFileData flushes it (renames carry the note along),
// and every RenamePath whose new name is not durable by itself (natively: until FlushFolder
// flushes the folder it is in; Windows renames are write-through) is noted too.
// SimulatePowerCut then does what a crash before the disk's write-back may: each noted file
// keeps its length and reads as zeros, and each noted rename is undone, the last first.
// Returns how many files it zeroed; recording ends.
void RecordUnflushedWrites(bool record);
size_t SimulatePowerCut();

}  // namespace platform
