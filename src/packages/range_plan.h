// What an update by byte ranges fetches, decided from the archive's directory and what the
// installed package already holds: no file or network work here, so every rule is a row
// of a table in the tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/zip_archive.h"

namespace packages {

// What the plan downloads: each changed member's bytes, from its local header to the next
// member; neighbours closer than kMergeGap travel in one request.
struct RangePiece {
  const ZipEntry* entry = nullptr;
  uint64_t start = 0;  // the local header
  uint64_t end = 0;    // the next member's local header, or the central directory
};
struct RangeRequest {
  uint64_t first = 0;
  uint64_t end = 0;  // one past the last byte
  std::vector<RangePiece> pieces;
};

inline constexpr uint64_t kMergeGap = 64 * 1024;
// A plan that would fetch more than this share (percent) of the archive downloads it whole:
// one stream is then cheaper than many requests.
inline constexpr uint64_t kMaxRangedShare = 70;

// The requests for the members to fetch (any order), in file order; `directoryOffset` ends
// the last member.
std::vector<RangeRequest> PlanRequests(const std::vector<ZipEntry>& entries,
                                       const std::vector<const ZipEntry*>& fetch,
                                       uint64_t directoryOffset);

// What goes over the wire for the requests: those the tail (from `tailStart` on) does not
// hold.
uint64_t BytesToFetch(const std::vector<RangeRequest>& requests, uint64_t tailStart);

// Why an update by ranges gave way to the whole download.
enum class RangedFallback {
  kNone,
  kDirectory,    // the central directory could not be read
  kMethod,       // a member to fetch is encrypted or of a method other than stored/deflate
  kShare,        // the plan would fetch more than kMaxRangedShare of the archive
  kNotHonoured,  // the server stopped answering ranges as asked
  kChanged,      // a piece disagreed with the directory: the file changed, same validator
  kReplaced,     // a reply named another version: the file was replaced since its tail
  kConnections,  // ranged requests kept failing after their retries
};
struct RangedFallbackReason {
  RangedFallback kind = RangedFallback::kNone;
  std::string words;  // "more than 70 % changed" and the like, for the log and the user
};

// What the installed package holds at a member's path: its size, and its CRC-32 where the
// size matched and the file could be read.
struct InstalledFile {
  bool present = false;  // a regular file (not a folder, not a link)
  uint64_t size = 0;
  std::optional<uint32_t> crc;
  uint64_t writeTime = 0;  // when the size or checksum was known
};

struct RangePlan {
  std::vector<const ZipEntry*> reuse;  // members the installed package holds byte for byte
  std::vector<RangeRequest> requests;  // the rest, in file order
  uint64_t fetchBytes = 0;             // of the requests, what the tail does not hold
};

// The plan for the members the install writes (`written`, with what is installed at each
// path in `installed`): a member is reused when the installed file has its size and CRC-32;
// the rest is fetched. nullopt, with `why`, when a member to fetch can't be written from
// its bytes alone (encrypted, a method other than stored or deflate) or the plan would
// fetch more than kMaxRangedShare of the archive. `tailStart` is where the bytes already
// here begin.
std::optional<RangePlan> PlanRanges(const std::vector<ZipEntry>& entries,
                                    const std::vector<const ZipEntry*>& written,
                                    const std::vector<InstalledFile>& installed,
                                    uint64_t directoryOffset, uint64_t tailStart,
                                    uint64_t archiveSize, RangedFallbackReason* why);

}  // namespace packages
