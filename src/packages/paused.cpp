/*
 * Tracks a paused download through a per-product folder in the own place beside the package's
 * home, plus a small JSON note of how much it kept. The folder's existence marks the pause, and
 * the note feeds the status line. On Resume, KeptWhenPaused picks the members already written
 * whole, matched by size and CRC-32. PlanWithoutKept then builds range requests for the rest only.
 */
#include "packages/paused.h"

#include <set>

#include "core/json_util.h"
#include "core/log.h"
#include "core/state.h"
#include "packages/catalog.h"
#include "packages/outcome.h"
#include "packages/tree_check.h"
#include "platform/fs.h"

namespace packages {

std::string PausedFolder(const StagingFolders& folders, int product) {
  // Built from folders.home, so for a linked package the folder sits beside the link's target
  // rather than in the Community folder.
  return OwnPlace(folders.home) + "\\paused_" + kProducts[product].key;
}

bool IsDownloadPaused(int product) {
  const std::string community = core::CurrentCommunity();
  // With no current Community folder, nothing counts as paused.
  return !community.empty() &&
         platform::PathExists(PausedFolder(OwnStagingFolders(community, product), product));
}

namespace {

// Beside what a paused update wrote whole; no member of a package sits at its top.
constexpr const char* kAmountFile = "\\.orvane_kept.json";

}  // namespace

void NotePausedAmount(const std::string& paused, const PausedAmount& amount) {
  // The note is rewritten whole at each pause, for example {"kept": 500, "of": 2000}.
  platform::ReplaceFileBytes(paused + kAmountFile, core::DumpJsonPretty(core::Json{
                                                       {"kept", amount.kept}, {"of", amount.of}}));
}

std::optional<PausedAmount> ReadPausedAmount(int product) {
  const std::string community = core::CurrentCommunity();
  if (community.empty()) return std::nullopt;
  std::string text;
  if (!platform::ReadFileBytes(
          PausedFolder(OwnStagingFolders(community, product), product) + kAmountFile, &text)) {
    return std::nullopt;
  }
  const std::optional<core::Json> json = core::ParseJsonDocument(text, 4096);
  // A note that is missing, not an object, or has a field that is not an unsigned number counts as
  // no note, not as an error.
  if (!json || !json->is_object() || !json->contains("kept") || !json->contains("of") ||
      !(*json)["kept"].is_number_unsigned() || !(*json)["of"].is_number_unsigned()) {
    return std::nullopt;
  }
  return PausedAmount{(*json)["kept"].get<uint64_t>(), (*json)["of"].get<uint64_t>()};
}

std::string PausedLine(const std::optional<PausedAmount>& amount) {
  // A note of 0 of 0 is treated like no note, giving plain "Paused".
  if (!amount || (amount->kept == 0 && amount->of == 0)) return "Paused";
  return "Paused \u2013 " + PartOfDownloadText(amount->kept, amount->of) + " kept";
}

std::vector<const ZipEntry*> KeptWhenPaused(const std::string& paused,
                                            const std::vector<RangeRequest>& requests) {
  std::vector<const ZipEntry*> kept;
  const platform::PathKind folder = platform::KindOf(paused);
  // With no folder, nothing is kept and every member is fetched.
  if (!folder.exists) return kept;
  if (!folder.isDirectory) {
    core::LogWarning("resume",
                     "the paused update's folder is not a folder of its own (a link): "
                     "nothing in it is used, every member is fetched");
    return kept;
  }
  for (const RangeRequest& request : requests) {
    for (const RangePiece& piece : request.pieces) {
      const std::string path = paused + "\\" + piece.entry->name;
      // A missing file is simply fetched. A present one is reused only if it passes the ownership,
      // size and CRC checks.
      if (!platform::KindOf(path).exists) continue;
      // Only a file the paused update wrote: never a link out of the folder, never a
      // second name of a file elsewhere.
      if (!IsOwnPlainFile(paused, piece.entry->name)) {
        core::LogWarning("resume", "not a file the paused update wrote, fetched again: " +
                                       core::LogField(piece.entry->name, 300));
        continue;
      }
      uint64_t size = 0;
      uint32_t crc = 0;
      // Size is compared first, so the CRC, which reads the whole file, is computed only for a
      // file of the right length.
      if (platform::FileSize(path, &size) && size == piece.entry->size && FileCrc32(path, &crc) &&
          crc == piece.entry->crc) {
        kept.push_back(piece.entry);
      }
    }
  }
  return kept;
}

RangePlan PlanWithoutKept(const RangePlan& plan, const std::vector<const ZipEntry*>& kept,
                          const std::vector<ZipEntry>& entries, uint64_t directoryOffset,
                          uint64_t tailStart) {
  // Matched by pointer identity, so `kept` must point into the same entries as the plan's pieces.
  const std::set<const ZipEntry*> keptSet(kept.begin(), kept.end());
  std::vector<const ZipEntry*> fetch;
  for (const RangeRequest& request : plan.requests) {
    for (const RangePiece& piece : request.pieces) {
      if (!keptSet.count(piece.entry)) fetch.push_back(piece.entry);
    }
  }
  RangePlan rest;
  rest.reuse = plan.reuse;
  // reuse is copied unchanged. The requests are planned again from the remaining entries rather
  // than by dropping pieces, and fetchBytes is recomputed from them.
  rest.requests = PlanRequests(entries, fetch, directoryOffset);
  rest.fetchBytes = BytesToFetch(rest.requests, tailStart);
  return rest;
}

}  // namespace packages
