// libFuzzer target: any bytes as a ranged request's body, against a directory of a stored
// and a deflated member. The writer checks each piece and either writes it whole or stops
// with a verdict; it never writes more than the directory promised.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "packages/piece_writer.h"
#include "packages/range_plan.h"
#include "platform/fs.h"

using namespace packages;

namespace {

std::string Staging() {
  static const std::string folder = [] {
    char name[] = "/tmp/orvane_piece_fuzz_XXXXXX";
    const std::string made = mkdtemp(name) ? name : "/tmp";
    platform::CreateDirectories(made + "/pkg");
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first bytes shape the directory: sizes and checksums the body must live up to.
  std::vector<ZipEntry> entries(2);
  entries[0].name = "pkg/a";
  entries[0].method = 0;
  entries[0].size = entries[0].compressedSize = data[0] % 64;
  entries[0].crc = data[1] * 0x01010101u;
  entries[0].localHeaderOffset = 0;
  entries[1].name = "pkg/b";
  entries[1].method = 8;
  entries[1].compressedSize = data[2] % 64;
  entries[1].size = data[3] * 4u;
  entries[1].crc = data[4] * 0x01000193u;
  entries[1].localHeaderOffset = 30 + 5 + entries[0].compressedSize + data[5] % 24;
  const uint64_t directory =
      entries[1].localHeaderOffset + 30 + 5 + entries[1].compressedSize + data[6] % 24;
  const std::vector<RangeRequest> requests =
      PlanRequests(entries, {&entries[0], &entries[1]}, directory);
  if (requests.empty()) return 0;
  platform::DeleteFileAt(Staging() + "/pkg/b");  // what an earlier input wrote
  PieceWriter writer(requests.front().pieces, Staging());
  const size_t chunk = 1 + data[7] % 17;
  for (size_t at = 8; at < size; at += chunk) {
    if (!writer.Feed(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at))) break;
  }
  if (writer.completed() > requests.front().pieces.size()) std::abort();
  uint64_t written = 0;
  if (platform::FileSize(Staging() + "/pkg/b", &written) && written > entries[1].size) std::abort();
  return 0;
}
