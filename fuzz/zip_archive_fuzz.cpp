// libFuzzer target: any bytes as a downloaded archive. The central directory and local
// header reader with the archive check on top must answer, never crash or read past the
// file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "packages/zip_archive.h"
#include "platform/fs.h"

using namespace packages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orvane_zip_fuzz_" + std::to_string(getpid()) + ".zip";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  std::vector<ZipEntry> members;
  if (CheckArchive(path, "pkg", &members) == ArchiveVerdict::kSafe) {
    for (const ZipEntry& member : members) {
      uint64_t offset = 0;
      ZipDataOffset(path, member, &offset);
    }
  }
  return 0;
}
