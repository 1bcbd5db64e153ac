/*
 * Implements the platform file layer on the Windows wide-character API. WidePath turns every path
 * into UTF-16 with backslashes before each call, and FromWindowsError folds a failed call's
 * GetLastError code into a FileError. Contents are replaced through a flushed temporary file moved
 * over the target; deletes, renames and moves first ask NameChangeFault and report success to the
 * Note functions. Raw write handles travel as intptr_t, with kNoRawFile for failure.
 */
#include "platform/fs.h"
#include "platform/fs_raw.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/unicode.h"
#include "platform/win32/handles.h"

namespace platform {
namespace {

// A path with '/' separators works with the wide file functions as it is, except for
// SHCreateDirectoryExW, so every path is given with backslashes.
std::wstring WidePath(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

}  // namespace

// The UTF-8 path with backslashes, e.g. "C:/a/b" gives "C:\a\b"; invalid UTF-8 comes back as
// U+FFFD.
std::string NativePath(const std::string& path) { return WideToUtf8(WidePath(path)); }

namespace {

uint64_t FileTimeValue(const FILETIME& time) {
  // FILETIME's two 32-bit halves as one count of 100 ns steps: high 1, low 5 gives 4294967301.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Where a volume can't list by handle (some shares): names, sizes and times alone.
bool ListFolderByFind(const std::string& path, std::vector<FolderEntry>* entries) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((WidePath(path) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  // Cleared only once the find succeeded, so a failed call leaves the caller's list as it was;
  // fileId and changeTime are never set on this path.
  entries->clear();
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry item{WideToUtf8(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                     (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
    item.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    item.isSpecial = (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
    item.writeTime = FileTimeValue(data.ftLastWriteTime);
    entries->push_back(std::move(item));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

}  // namespace

// Listed by the folder's handle, which gives each entry's file ID and change time with its
// name in the same read as FindFirstFile would.
bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; full sharing leaves others
  // free to change it meanwhile.
  win32::UniqueHandle folder(CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  if (!folder) return false;
  std::vector<uint64_t> buffer(8192);  // 64 KiB, aligned as the records want
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
  std::vector<FolderEntry> listed;
  // The first call asks for the restart class so the listing starts at the folder's first entry;
  // each later call continues where the last buffer ended.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder.get(), kind, buffer.data(), bytes)) {
    kind = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      // FileNameLength counts bytes and the name has no terminating NUL, so it is cut by length.
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        FolderEntry item{WideToUtf8(name), (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                         static_cast<uint64_t>(info->EndOfFile.QuadPart)};
        item.isLink = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        item.isSpecial = (info->FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
        item.writeTime = static_cast<uint64_t>(info->LastWriteTime.QuadPart);
        item.changeTime = static_cast<uint64_t>(info->ChangeTime.QuadPart);
        item.fileId = static_cast<uint64_t>(info->FileId.QuadPart);
        listed.push_back(std::move(item));
      }
      // A zero offset marks the last record this call filled.
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  // The loop ends only when a call fails: ERROR_NO_MORE_FILES is the normal end, and only then is
  // the caller's list replaced.
  const DWORD ended = GetLastError();
  if (ended == ERROR_NO_MORE_FILES) {
    *entries = std::move(listed);
    return true;
  }
  // Any other failure falls back to FindFirstFile only if nothing was listed yet, as on a volume
  // that refuses this information class; a failure midway returns false rather than mixing two
  // listings.
  return listed.empty() && ListFolderByFind(path, entries);
}

// Attributes are read by name; writeTime is the same 100 ns count that FileTimeValue gives.
bool FileSizeAndTime(const std::string& path, uint64_t* size, uint64_t* writeTime) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  *writeTime = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
  return true;
}

namespace {

// Folds several Windows codes into each FileError kind, e.g. a missing drive or network path
// counts as kNotFound; every other code gives kFailed.
FileError FromWindowsError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return FileError::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FileError::kAccessDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return FileError::kExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileError::kNoSpace;
    default:
      return FileError::kFailed;
  }
}

// The API call in the argument runs first, so LastError still reads that call's code.
FileResult Result(BOOL done) { return done ? FileResult() : FileResult::LastError(); }

}  // namespace

// Reads the thread's last error, so it must come before any further API call, which is why
// ReadFileBytes and ReplaceFileBytes capture it before checking the path or cleaning up.
FileResult FileResult::LastError() { return FromWindowsError(GetLastError()); }

FileResult CopyFileReplacing(const std::string& source, const std::string& destination) {
  // Noted before the copy, so it is recorded whether or not the copy succeeds; FALSE lets
  // CopyFileW overwrite an existing destination.
  NoteUnflushedWrite(destination);
  return Result(CopyFileW(WidePath(source).c_str(), WidePath(destination).c_str(), FALSE));
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileResult CreateDirectories(const std::string& path, FileAccess) {
  // SHCreateDirectoryExW makes every missing parent too; the FileAccess argument plays no part
  // here.
  const int rc = SHCreateDirectoryExW(nullptr, WidePath(path).c_str(), nullptr);
  if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
    return FromWindowsError(static_cast<DWORD>(rc));
  }
  // A file where the folder should be.
  return IsDirectory(path) ? FileResult() : FileError::kExists;
}

FileResult ReadFileBytes(const std::string& path, std::string* bytes) {
  win32::UniqueHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const FileResult failed = FileResult::LastError();
    // A folder can't be opened by this call; it reports kFailed instead of the open's own error,
    // which was captured first since IsDirectory may overwrite it.
    return IsDirectory(path) ? FileResult(FileError::kFailed) : failed;  // as on Linux
  }
  std::string out;
  char buffer[65536];
  // Reads 64 KiB at a time until ReadFile gives zero bytes, and replaces *bytes only once the
  // whole file is in.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return FileResult::LastError();
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  *bytes = std::move(out);
  return FileResult();
}

FileResult ReadFileInto(const std::string& path, uint64_t offset, char* buffer, size_t size) {
  win32::UniqueHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!file || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) {
    return FileResult::LastError();
  }
  size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so reads go in pieces of at most 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!ReadFile(file.get(), buffer + done, want, &got, nullptr)) return FileResult::LastError();
    // End of file before `size` bytes were read: a short file is a failure, and the buffer keeps
    // what was read so far.
    if (got == 0) return FileError::kFailed;
    done += got;
  }
  return FileResult();
}

FileResult ReplaceFileBytes(const std::string& path, std::string_view bytes, FileAccess) {
  static std::atomic<unsigned> counter{0};
  RemoveStaleTemporaries(path);
  const std::wstring target = WidePath(path);
  // E.g. "C:\d\opts.json.tmp4242-0": the process id keeps processes apart, the atomic counter
  // keeps threads of one process apart, and CREATE_NEW never reuses an existing file.
  const std::wstring temp = target + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  bool ok;
  {
    // No sharing while it is written; the block closes the handle before the move, which this
    // handle's share mode would otherwise refuse.
    win32::UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return FileResult::LastError();
    // Flushed before the move so that once the target's name points at it, its data is already on
    // disk; MOVEFILE_WRITE_THROUGH returns only once the move itself is written.
    ok = WriteRaw(reinterpret_cast<intptr_t>(file.get()), bytes.data(), bytes.size()) &&
         FlushFileBuffers(file.get());
  }
  if (!ok || !MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error is taken before DeleteFileW can change it; the temporary file is removed on every
    // failure after it was made.
    const FileResult failed = FileResult::LastError();
    DeleteFileW(temp.c_str());
    return failed;
  }
  return FileResult();
}

// OPEN_ALWAYS makes the file when it is missing, and FILE_APPEND_DATA alone puts every write at
// its current end.
FileResult AppendFileBytes(const std::string& path, std::string_view bytes) {
  // The link itself is opened, never what it names, and refused.
  win32::UniqueHandle file(CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
  if (!file) return FileResult::LastError();
  // Checked on the opened handle, so the check concerns the very entry that would be written.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FileError::kAccessDenied;
  }
  return WriteRaw(reinterpret_cast<intptr_t>(file.get()), bytes.data(), bytes.size())
             ? FileResult()
             : FileResult::LastError();
}

FileResult DeleteFileAt(const std::string& path) {
  // When NameChangeFault yields a fault, that result is returned and the file is not touched; the
  // deletion is noted only after it succeeded. RenamePath, MoveFileReplacing and RemoveLink start
  // with the same check.
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  if (!DeleteFileW(WidePath(path).c_str())) return FileResult::LastError();
  NoteDeleted(path);
  return FileResult();
}

bool SamePath(const std::string& a, const std::string& b) {
  const std::wstring left = WidePath(a);
  const std::wstring right = WidePath(b);
  // Ordinal, case-insensitive comparison after '/' became '\': "C:/A" matches "c:\a", but no ".."
  // or trailing separator is resolved, so "C:\a\" differs from "C:\a".
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail, which maps to kExists;
// durable is true because MOVEFILE_WRITE_THROUGH waited for the move.
FileResult RenamePath(const std::string& from, const std::string& to) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  // Without MOVEFILE_COPY_ALLOWED a move across volumes fails instead of copying.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return FileResult::LastError();
  }
  NoteRenamed(from, to, /*durable=*/true);
  return FileResult();
}

FileResult MakeHardLink(const std::string& existing, const std::string& link) {
  // CreateHardLinkW takes the new link's name first, the reverse of this function's order.
  return Result(CreateHardLinkW(WidePath(link).c_str(), WidePath(existing).c_str(), nullptr));
}

FileResult MoveFileReplacing(const std::string& from, const std::string& to) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return FileResult::LastError();
  }
  NoteRenamed(from, to, /*durable=*/true);
  return FileResult();
}

bool IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

PathKind KindOf(const std::string& path) {
  PathKind kind;
  // The entry itself, whatever reparse point it is, never what it leads to.
  win32::UniqueHandle entry(
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry || !GetFileInformationByHandle(entry.get(), &info)) {
    // A file another program holds without sharing its attributes still exists.
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kind;
    // This path knows only the attributes, so isFile and links keep their defaults.
    kind.exists = true;
    kind.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    kind.isDirectory = !kind.isLink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return kind;
  }
  kind.exists = true;
  kind.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  kind.isDirectory = !kind.isLink && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  kind.isFile =
      !kind.isLink && !kind.isDirectory && !(info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  kind.links = info.nNumberOfLinks;
  return kind;
}

FileResult FlushFileData(const std::string& path) {
  // Opened for writing because FlushFileBuffers needs write access; OPEN_REPARSE_POINT flushes a
  // link itself, never its target.
  win32::UniqueHandle file(CreateFileW(
      WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return FileResult::LastError();
  if (!FlushFileBuffers(file.get())) return FileResult::LastError();
  NoteFlushed(path);
  return FileResult();
}

FileResult FlushFolder(const std::string& path) {
  // Nothing is flushed here; the flush is only recorded.
  NoteFolderFlushed(path);
  return FileResult();
}

FileResult RemoveLink(const std::string& path) {
  if (FileResult fault; NameChangeFault(&fault)) return fault;
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileResult::LastError();
  // A path that is no reparse point is refused, never deleted.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return FileError::kFailed;
  // A directory link goes with RemoveDirectory, which removes the link, never its target.
  return Result((attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str())
                                                        : DeleteFileW(wide.c_str()));
}

FileResult RemoveEmptyFolder(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileResult::LastError();
  // RemoveDirectory would take a folder link away whatever its target holds.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return FileError::kFailed;
  }
  // RemoveDirectoryW refuses a folder that still holds entries, which maps to kExists.
  return Result(RemoveDirectoryW(wide.c_str()));
}

std::string ResolvedFolder(const std::string& path) {
  // Opened for its attributes only, following links: the handle is the folder at the end.
  win32::UniqueHandle folder(
      CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return "";
  std::wstring name(MAX_PATH, L'\0');
  // When the buffer is too small the call returns the size it needs, and the second try gets a
  // buffer that fits.
  DWORD length = GetFinalPathNameByHandleW(folder.get(), name.data(),
                                           static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
  if (length >= name.size()) {
    name.resize(length + 1);
    length = GetFinalPathNameByHandleW(folder.get(), name.data(), static_cast<DWORD>(name.size()),
                                       VOLUME_NAME_DOS);
  }
  // Zero is a failure; so is a second result that still does not fit.
  if (length == 0 || length >= name.size()) return "";
  name.resize(length);
  // "\\?\C:\x" and "\\?\UNC\server\share" as the user writes them.
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    // "\\?\UNC\server\share" keeps its backslash at index 7, and one more in front makes
    // "\\server\share".
    name = L"\\" + name.substr(7);
  } else if (name.starts_with(L"\\\\?\\")) {
    name = name.substr(4);
  }
  const std::string resolved = WideToUtf8(name);
  return IsDirectory(resolved) ? resolved : "";
}

FileLock::~FileLock() {
  // Closing the handle releases the lock; the file itself stays.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

namespace {

// Each new try follows a holder that deleted the file as it let go: a few are plenty.
constexpr int kLockAttempts = 100;

// Same volume serial and file index: the locked handle and whatever the name opens now are one
// file.
bool SameFile(HANDLE held, const std::wstring& path) {
  // No access asked: a file that its holder deleted but still holds open can't be opened.
  win32::UniqueHandle named(CreateFileW(path.c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return named && GetFileInformationByHandle(held, &a) &&
         GetFileInformationByHandle(named.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

FileResult FileLock::TryLock(const std::string& path) {
  if (handle_ != -1) return FileResult();
  const std::wstring wide = WidePath(path);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Opened or made with full sharing, so every process can open it and the holder can delete it
    // while others have it open.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A file deleted while another copy still holds it open keeps its name until that
      // copy lets go, and refuses to open meanwhile.
      if (error == ERROR_ACCESS_DENIED &&
          GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Sleep(1);
        continue;
      }
      return FromWindowsError(error);
    }
    OVERLAPPED at = {};
    // One byte at offset 0, exclusive and without waiting.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const FileResult failed = FileResult::LastError();  // a lock violation: in use
      CloseHandle(file);
      return failed;
    }
    // If the file was deleted between the open and the lock, this lock is on a file that no longer
    // owns the name; only a lock on the file the path names now counts, else the loop tries again.
    if (SameFile(file, wide)) {
      handle_ = reinterpret_cast<intptr_t>(file);
      path_ = path;
      return FileResult();
    }
    CloseHandle(file);
  }
  return FileError::kInUse;
}

void FileLock::ReleaseDeleting() {
  if (handle_ == -1) return;
  // Deleted while still locked and before the handle closes: a process that opened the old file
  // meanwhile finds through SameFile that its lock is on a file the name no longer opens, and
  // starts over. The delete's result is not checked.
  DeleteFileW(WidePath(path_).c_str());
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

FileResult HideFolder(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileResult::LastError();
  // Already hidden: nothing is written; otherwise the other attributes are kept.
  if (attributes & FILE_ATTRIBUTE_HIDDEN) return FileResult();
  return Result(SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN));
}

bool VolumeClusterSize(const std::string& path, uint64_t* bytes) {
  wchar_t root[MAX_PATH + 1] = {};
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  // The volume's root is found first, since GetDiskFreeSpaceW takes a root; zero factors count as
  // failure.
  if (!GetVolumePathNameW(WidePath(path).c_str(), root, MAX_PATH) ||
      !GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) ||
      sectorsPerCluster == 0 || bytesPerSector == 0) {
    return false;
  }
  *bytes = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
  return true;
}

bool FreeDiskSpace(const std::string& path, uint64_t* bytes) {
  ULARGE_INTEGER available;
  // The bytes free to the calling user, which quotas can make less than the volume's total free
  // space.
  if (!GetDiskFreeSpaceExW(WidePath(path).c_str(), &available, nullptr, nullptr)) return false;
  *bytes = available.QuadPart;
  return true;
}

intptr_t CreateRawForWrite(const std::string& path) {
  // CREATE_ALWAYS empties an existing file; others may read but not write while it is open, and
  // the caller closes the handle with CloseRaw.
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoRawFile : reinterpret_cast<intptr_t>(file);
}

intptr_t OpenRawAt(const std::string& path, uint64_t offset) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoRawFile;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  // Cut at the offset, so writing resumes there: a 10000-byte file opened at 4096 is left with
  // 4096 bytes, and an offset past the end lengthens the file.
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    CloseHandle(file);
    return kNoRawFile;
  }
  return reinterpret_cast<intptr_t>(file);
}

bool WriteRaw(intptr_t file, const char* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  while (size > 0) {
    // At most 1 GiB per WriteFile, whose count is 32-bit; zero bytes written counts as failure so
    // the loop can't spin.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool SeekRaw(intptr_t file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(reinterpret_cast<HANDLE>(file), to, nullptr, FILE_BEGIN) != 0;
}

bool CloseRaw(intptr_t file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

}  // namespace platform
