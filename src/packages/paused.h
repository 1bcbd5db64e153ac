// What a paused download keeps until the Resume: a marker folder that outlives the program,
// and for an update by ranges the members it had written whole, which the Resume takes
// instead of fetching them again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/own_folders.h"
#include "packages/range_plan.h"
#include "packages/zip_archive.h"

namespace packages {

// "<home>\.orvane\paused_<key>". Only the product's installs and its removal touch it
// (under the product's lock); the recovery leaves it.
std::string PausedFolder(const StagingFolders& folders, int product);
bool IsDownloadPaused(int product);

// How much of a paused download is kept for the Resume, noted in its folder at the pause.
struct PausedAmount {
  uint64_t kept = 0;
  uint64_t of = 0;  // 0 when the download's size was not known
};
void NotePausedAmount(const std::string& paused, const PausedAmount& amount);
std::optional<PausedAmount> ReadPausedAmount(int product);

// "Paused – 177 of 202 MB kept"; "Paused" when nothing is known to be kept.
std::string PausedLine(const std::optional<PausedAmount>& amount);

// The members to fetch that a paused update already wrote whole into `paused`: of the
// member's size and checksum, and files of the folder's own (never a link out of it).
std::vector<const ZipEntry*> KeptWhenPaused(const std::string& paused,
                                            const std::vector<RangeRequest>& requests);

// The plan without the members kept: its requests made again from the rest.
RangePlan PlanWithoutKept(const RangePlan& plan, const std::vector<const ZipEntry*>& kept,
                          const std::vector<ZipEntry>& entries, uint64_t directoryOffset,
                          uint64_t tailStart);

}  // namespace packages
