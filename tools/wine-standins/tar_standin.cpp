// A stand-in for Windows' tar.exe in the Wine test prefix, which has none. Test tool only,
// never shipped. It takes the one form the installer sends:
//   tar.exe -xf ARCHIVE -C FOLDER [--exclude=PATTERN ...]
// and extracts a ZIP archive the way bsdtar (the engine of tar.exe) does: an exclusion
// pattern matches a member's whole path or any part of it that starts and ends at a '/',
// '*' also matches '/'. Members that would land outside FOLDER (absolute paths, drive
// letters, "..", backslashes) and links or devices are refused. Exit 0, or 1 when any
// member was refused or failed.
#include <windows.h>

#include <shellapi.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packages/exclusions.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/unicode.h"

using namespace packages;

namespace {

bool Escapes(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  if (name.find('\\') != std::string::npos) return true;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    if (name.substr(start, slash == std::string::npos ? slash : slash - start) == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

bool Extract(const std::string& archive, const ZipEntry& entry, const std::string& target) {
  uint64_t offset = 0;
  if (!ZipDataOffset(archive, entry, &offset)) return false;
  std::string packed;
  uint64_t fileSize = 0;
  if (!platform::ReadFileRange(archive, offset, entry.compressedSize, &packed, &fileSize) ||
      packed.size() != entry.compressedSize) {
    return false;
  }
  std::string data;
  if (entry.method == 0) {
    data = std::move(packed);
  } else if (entry.method == 8) {
    data.resize(entry.size);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(data.data());
    z.avail_out = static_cast<uInt>(data.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.total_out != entry.size) return false;
  } else {
    return false;
  }
  if (crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())) !=
      entry.crc) {
    return false;
  }
  platform::OutputFile out(1 << 20);
  return out.Open(target) && out.Write(data.data(), data.size()) && out.Close();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);

  std::string archive;
  std::string folder;
  std::vector<std::string> patterns;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-xf" && i + 1 < args.size()) {
      archive = args[++i];
    } else if (args[i] == "-C" && i + 1 < args.size()) {
      folder = args[++i];
    } else if (args[i].rfind("--exclude=", 0) == 0) {
      patterns.push_back(args[i].substr(10));
    } else {
      std::fprintf(stderr, "tar: unsupported argument %s\n", args[i].c_str());
      return 2;
    }
  }
  std::vector<ZipEntry> entries;
  std::string error;
  if (archive.empty() || folder.empty() || !ReadZipDirectory(archive, &entries, &error)) {
    std::fprintf(stderr, "tar: Error opening archive: %s\n", error.c_str());
    return 1;
  }
  int failures = 0;
  for (const ZipEntry& entry : entries) {
    std::string name = entry.name;
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    if (IsExcludedMember(name, patterns)) continue;
    if (Escapes(name) || entry.IsSpecial()) {
      std::fprintf(stderr, "tar: %s: refused\n", entry.name.c_str());
      ++failures;
      continue;
    }
    const std::string target = folder + "\\" + name;
    if (entry.IsDirectory()) {
      if (!platform::CreateDirectories(target)) ++failures;
      continue;
    }
    const size_t slash = target.find_last_of("\\/");
    if (slash != std::string::npos) platform::CreateDirectories(target.substr(0, slash));
    if (!Extract(archive, entry, target)) {
      std::fprintf(stderr, "tar: %s: cannot extract\n", entry.name.c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
