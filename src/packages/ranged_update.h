// Installing from the vendor's archive by byte ranges: the central directory is read from
// the archive's tail, and only the members the install writes that the installed package
// does not already hold, byte for byte, are downloaded. The rest is linked (or copied) from
// the installed package into the staging folder; the swap is the staged install's own.
// The plan (range_plan), the writer of the fetched bytes (piece_writer) and the requests
// (range_fetcher) are units of their own; this is the order of the steps.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/download.h"
#include "net/transport.h"
#include "packages/exclusions.h"
#include "packages/fetch.h"
#include "packages/outcome.h"
#include "packages/range_plan.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

// The archive's tail asked for first: the end record with the longest comment a ZIP can
// carry, and in archives of a few hundred members the whole central directory with it.
// What a larger directory needs besides is asked for next, so little of the tail is member
// data an update may already have.
inline constexpr uint64_t kTailBytes = 22 + 65535;

// Whether a plan could save anything: the package is installed (files to reuse), or the
// options leave members out.
bool WorthPlanning(int product, const InstallOptions& options);

// The plan of an install by ranges, made from the archive's directory: what the install
// writes, what the installed package holds at each of those paths, and what to fetch.
// `written` points into `entries`, so a planning stays where it was made.
struct RangedPlanning {
  RangedPlanning() = default;
  RangedPlanning(const RangedPlanning&) = delete;
  RangedPlanning& operator=(const RangedPlanning&) = delete;

  std::vector<ZipEntry> entries;
  uint64_t directoryOffset = 0;
  ArchiveVerdict verdict = ArchiveVerdict::kSafe;  // of the directory
  std::vector<const ZipEntry*> written;
  std::vector<InstalledFile> installedFiles;            // one for each of `written`
  std::map<std::string, platform::FolderEntry> listed;  // the installed package, by member path
  std::optional<RangePlan> plan;
  bool sameVersion = false;  // a repair: no index is trusted
};
enum class RangedPlanEnd {
  kPlanned,
  kFallback,  // the whole download instead (`why` says why)
  kUnsafe,    // the directory itself is refused (`verdict`)
};

// Reads the directory through `read` (an archive of `archiveSize` bytes whose bytes from
// `tailStart` on are at hand) and plans against the installed package. Reads files, never
// writes any.
RangedPlanEnd PlanRangedInstall(int product, const std::vector<std::string>& exclusions,
                                bool installed, const ArchiveReader& read, uint64_t archiveSize,
                                uint64_t tailStart, const PhaseCallback& phase, RangedPlanning* out,
                                RangedFallbackReason* why);

// Installs the product by byte ranges of the archive whose session `start` opened. nullopt
// when ranges can't be trusted or won't pay (`why` says which): nothing in the Community
// folder was changed, and the caller downloads the whole archive. `status` gets a line for
// the user that says what the plan downloads.
std::optional<InstallOutcome> InstallByRanges(int product, const InstallOptions& options,
                                              const RangedStart& start,
                                              const net::ProgressCallback& progress,
                                              const PhaseCallback& phase,
                                              const LineCallback& status,
                                              RangedFallbackReason* why);

}  // namespace packages
