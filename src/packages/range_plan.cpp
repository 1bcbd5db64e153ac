/*
 * Turns the archive's directory and what is installed into a plan of ranged requests. PlanRanges
 * splits the written members into reused ones (same size and CRC-32 on disk) and ones to fetch,
 * and refuses encrypted members or methods other than stored and deflate. PlanRequests groups the
 * members to fetch into requests in file order, and BytesToFetch counts what lies before the tail.
 * A plan above kMaxRangedShare of the archive gives way to the whole download.
 */
#include "packages/range_plan.h"

#include <algorithm>

namespace packages {

namespace {

// ZIP method codes: 0 is stored, 8 is deflate; bit 0 of the general-purpose flags marks
// encryption.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;

}  // namespace

std::vector<RangeRequest> PlanRequests(const std::vector<ZipEntry>& entries,
                                       const std::vector<const ZipEntry*>& fetch,
                                       uint64_t directoryOffset) {
  // Every member is ordered, not only those fetched, so a piece ends at the next member's header
  // even when that member is reused.
  std::vector<const ZipEntry*> order;
  order.reserve(entries.size());
  for (const ZipEntry& entry : entries) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const ZipEntry* a, const ZipEntry* b) {
    return a->localHeaderOffset < b->localHeaderOffset;
  });
  // Sorted by address for binary_search, so the pointers must point into `entries`.
  std::vector<const ZipEntry*> wanted = fetch;
  std::sort(wanted.begin(), wanted.end());

  std::vector<RangeRequest> requests;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!std::binary_search(wanted.begin(), wanted.end(), order[i])) continue;
    RangePiece piece;
    piece.entry = order[i];
    piece.start = order[i]->localHeaderOffset;
    piece.end = i + 1 < order.size() ? order[i + 1]->localHeaderOffset : directoryOffset;
    // Example: a request ending at 100,000 and a piece starting at 150,000 leave a 50,000-byte
    // gap, under 65,536, so they merge and the gap travels too.
    if (!requests.empty() && piece.start - requests.back().end < kMergeGap) {
      requests.back().end = piece.end;
    } else {
      requests.push_back({piece.start, piece.end, {}});
    }
    requests.back().pieces.push_back(piece);
  }
  return requests;
}

std::optional<RangePlan> PlanRanges(const std::vector<ZipEntry>& entries,
                                    const std::vector<const ZipEntry*>& written,
                                    const std::vector<InstalledFile>& installed,
                                    uint64_t directoryOffset, uint64_t tailStart,
                                    uint64_t archiveSize, RangedFallbackReason* why) {
  RangePlan plan;
  std::vector<const ZipEntry*> fetch;
  for (size_t i = 0; i < written.size(); ++i) {
    const ZipEntry* entry = written[i];
    const InstalledFile& file = installed[i];
    // An unread CRC (empty optional) never equals the entry's, so that file is fetched.
    if (file.present && file.size == entry->size && file.crc == entry->crc) {
      plan.reuse.push_back(entry);
      continue;
    }
    if (entry->flags & kFlagEncrypted) {
      *why = {RangedFallback::kMethod, entry->name + " is encrypted"};
      return std::nullopt;
    }
    if (entry->method != kMethodStored && entry->method != kMethodDeflate) {
      *why = {RangedFallback::kMethod,
              entry->name + " is stored with method " + std::to_string(entry->method)};
      return std::nullopt;
    }
    fetch.push_back(entry);
  }
  plan.requests = PlanRequests(entries, fetch, directoryOffset);
  plan.fetchBytes = BytesToFetch(plan.requests, tailStart);
  // Integer division first: a 1,000,050-byte archive allows 10,000 × 70 = 700,000 bytes.
  if (plan.fetchBytes > archiveSize / 100 * kMaxRangedShare) {
    // A first install (nothing of the package there) changes nothing: it leaves parts out.
    const bool update = std::any_of(installed.begin(), installed.end(),
                                    [](const InstalledFile& file) { return file.present; });
    const std::string share = "more than " + std::to_string(kMaxRangedShare) + " %";
    *why = {RangedFallback::kShare,
            update ? share + " changed" : "the parts to install are " + share + " of the archive"};
    return std::nullopt;
  }
  return plan;
}

uint64_t BytesToFetch(const std::vector<RangeRequest>& requests, uint64_t tailStart) {
  uint64_t bytes = 0;
  for (const RangeRequest& request : requests) {
    // Only a request that starts inside the tail counts nothing; one starting before it counts
    // whole.
    if (request.first < tailStart) bytes += request.end - request.first;
  }
  return bytes;
}

}  // namespace packages
