#include "packages/ranged_update.h"

#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/state.h"
#include "packages/catalog.h"
#include "packages/installed_index.h"
#include "packages/outcome.h"
#include "packages/paused.h"
#include "packages/preflight.h"
#include "packages/product_lock.h"
#include "packages/range_fetcher.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "packages/swap_phases.h"
#include "packages/tree_check.h"
#include "platform/fs.h"

namespace packages {

bool WorthPlanning(int product, const InstallOptions& options) {
  const std::string packageFolder =
      core::CurrentCommunity() + "\\" + kProducts[product].packageFolder;
  return platform::PathExists(packageFolder) || platform::IsLink(packageFolder) ||
         !ExclusionPatterns(product, options).empty();
}

RangedPlanEnd PlanRangedInstall(int product, const std::vector<std::string>& exclusions,
                                bool installed, const ArchiveReader& read, uint64_t archiveSize,
                                uint64_t tailStart, const PhaseCallback& phase, RangedPlanning* out,
                                RangedFallbackReason* why) {
  // 1. The directory, from the tail and what else it needs.
  std::string error;
  if (!ReadZipDirectory(read, archiveSize, &out->entries, &error, &out->directoryOffset)) {
    // A directory that can't be had here (a tail cut short, a server that stopped serving
    // ranges): the whole download reads it from the file, and its check says what it is.
    *why = {RangedFallback::kDirectory, "the archive's directory could not be read" +
                                            (error.empty() ? std::string() : " (" + error + ")")};
    return RangedPlanEnd::kFallback;
  }
  // A directory that lies is the archive's own: refused before any of it is downloaded, as
  // the whole download's check would refuse it after.
  out->verdict =
      CheckDirectory(out->entries, kProducts[product].packageFolder, out->directoryOffset);
  if (out->verdict != ArchiveVerdict::kSafe) return RangedPlanEnd::kUnsafe;

  // 2. The plan: what the installed package holds byte for byte is reused. The same
  // version again is a repair, which trusts no index.
  const std::string newest = NormalizeVersion(core::CurrentNewestVersion(product));
  out->sameVersion = !newest.empty() && newest == NormalizeVersion(ReadInstalledVersion(product));
  if (phase) phase({core::InstallState::kChecking, "Checking installed files\u2026"});
  for (const ZipEntry& entry : out->entries) {
    if (!entry.IsDirectory() && !IsExcludedMember(entry.name, exclusions)) {
      out->written.push_back(&entry);
    }
  }
  out->installedFiles =
      ReadInstalledFiles(product, installed, out->sameVersion, out->written, phase, &out->listed);
  out->plan = PlanRanges(out->entries, out->written, out->installedFiles, out->directoryOffset,
                         tailStart, archiveSize, why);
  return out->plan ? RangedPlanEnd::kPlanned : RangedPlanEnd::kFallback;
}

std::optional<InstallOutcome> InstallByRanges(int product, const InstallOptions& options,
                                              const RangedStart& start,
                                              const net::ProgressCallback& progress,
                                              const PhaseCallback& phase,
                                              const LineCallback& status,
                                              RangedFallbackReason* why) {
  const std::string community = core::CurrentCommunity();
  const std::string packageFolder = community + "\\" + kProducts[product].packageFolder;
  const bool installed = platform::PathExists(packageFolder) || platform::IsLink(packageFolder);
  const std::vector<std::string> exclusions = ExclusionPatterns(product, options);
  RemoteArchive remote{start.session, start.tail};

  RangedPlanning planning;
  switch (PlanRangedInstall(
      product, exclusions, installed,
      [&remote](uint64_t offset, size_t size, std::string* bytes) {
        return remote.Read(offset, size, bytes);
      },
      remote.session.total, remote.tailStart(), phase, &planning, why)) {
    case RangedPlanEnd::kFallback:
      if (why->kind == RangedFallback::kDirectory && remote.failure == net::kFileReplaced) {
        *why = {RangedFallback::kReplaced,
                "the file was replaced on the server while its directory was read"};
      }
      return std::nullopt;
    case RangedPlanEnd::kUnsafe: {
      // Refused before anything was written: what is installed stays.
      InstallOutcome refused = Failed(InstallFailure::kUnsafeArchive, installed);
      refused.verdict = planning.verdict;
      return refused;
    }
    case RangedPlanEnd::kPlanned:
      break;
  }
  const std::vector<ZipEntry>& entries = planning.entries;
  const std::vector<const ZipEntry*>& written = planning.written;
  const std::vector<InstalledFile>& installedFiles = planning.installedFiles;
  const bool sameVersion = planning.sameVersion;
  // A reused file linked in keeps the time it had when its bytes were known.
  std::map<std::string, uint64_t> timeWhenRead;
  for (size_t i = 0; i < written.size(); ++i) {
    if (installedFiles[i].crc) timeWhenRead[written[i]->name] = installedFiles[i].writeTime;
  }
  std::map<std::string, uint64_t> unchangedSince;
  for (const ZipEntry* entry : planning.plan->reuse)
    unchangedSince[entry->name] = timeWhenRead[entry->name];

  // 3. Room for it, and what the user is told it costs: the tail and the directory were
  // fetched to make the plan; what a paused update wrote whole is not fetched again.
  const ActiveInstall active(product);
  const StagingFolders folders = OwnStagingFolders(community, product);
  const std::string paused = PausedFolder(folders, product);
  const std::vector<const ZipEntry*> kept = KeptWhenPaused(paused, planning.plan->requests);
  const RangePlan* plan = &*planning.plan;
  RangePlan resumed;
  if (!kept.empty()) {
    resumed = PlanWithoutKept(*plan, kept, entries, planning.directoryOffset, remote.tailStart());
    core::LogInfo(InstallLogArea(product),
                  "resumed: " + std::to_string(kept.size()) +
                      " member(s) the paused update wrote whole are kept, " +
                      std::to_string(plan->fetchBytes - resumed.fetchBytes) +
                      " B not fetched again");
    plan = &resumed;
  }
  if (InstallOutcome fits =
          CheckStagingFits(folders.home, folders.staging, entries, exclusions, installed);
      !fits.ok()) {
    return fits;
  }
  const uint64_t planBytes =
      plan->fetchBytes + (start.kept ? 0 : remote.tail.size()) + remote.fetched;
  if (status) {
    status(
        PlanText(installed, sameVersion, !plan->requests.empty(), planBytes, remote.session.total));
  }

  // 4. The staging folder: the reused files linked in, the rest fetched. An update of a
  // plain package folder stages the fetched files alone and is swapped in place.
  const std::optional<InPlaceChange> inPlace =
      installed && !folders.linked && !HasExtraPackageFolders(product) && SwapsInPlace()
          ? InPlaceChangeOf(product, planning.listed, entries, written, planning.plan->requests,
                            exclusions)
          : std::nullopt;
  std::vector<ZipEntry> put;
  for (const RangeRequest& request : planning.plan->requests) {
    for (const RangePiece& piece : request.pieces) put.push_back(*piece.entry);
  }
  const core::ScopeExit stagingGone([&] { DeleteStagingAfter(folders); });
  const auto cannotWrite = [installed](platform::FileError error) {
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, installed);
    outcome.fileError = error;
    return outcome;
  };
  if (const platform::FileResult prepared =
          inPlace
              ? PrepareStaging(put, {}, {}, community, folders.staging, phase)
              : PrepareStaging(entries, exclusions, plan->reuse, community, folders.staging, phase);
      !prepared) {
    return cannotWrite(prepared.error());
  }
  for (const ZipEntry* entry : kept) {
    const std::string to = folders.staging + "\\" + entry->name;
    if (const platform::FileResult moved =
            platform::MoveFileReplacing(paused + "\\" + entry->name, to);
        !moved) {
      return cannotWrite(moved.error());
    }
  }
  if (phase) {
    phase(plan->fetchBytes == 0
              ? core::InstallPhase{core::InstallState::kInstalling, "Installing\u2026"}
              : core::InstallPhase{core::InstallState::kDownloading, "Downloading\u2026"});
  }
  const RangedFetch fetched =
      FetchRequests(remote, plan->requests, folders.staging, plan->fetchBytes, progress, phase);
  if (fetched.stopped) {
    // The members written whole wait for the Resume; the rest of the staging folder is
    // links and a member cut short, which the Resume's own check sorts out.
    DeleteTree(paused);
    platform::RenamePath(folders.staging, paused);
    InstallOutcome stopped = Failed(InstallFailure::kPaused, installed);
    for (const ZipEntry* entry : KeptWhenPaused(paused, planning.plan->requests)) {
      stopped.keptBytes += entry->compressedSize;
    }
    stopped.keptOf = planning.plan->fetchBytes;
    return stopped;
  }
  if (fetched.fallback.kind != RangedFallback::kNone) {
    *why = fetched.fallback;
    return std::nullopt;
  }
  if (fetched.verdict != ArchiveVerdict::kSafe) {
    InstallOutcome outcome = Failed(InstallFailure::kUnsafeArchive, installed);
    outcome.verdict = fetched.verdict;
    return outcome;
  }
  if (fetched.fileError != platform::FileError::kOk) return cannotWrite(fetched.fileError);

  // 5. What the staging folder holds must be what the directory lists, byte for byte, as
  // after any extraction: the fetched files are read; an installed file linked in is read
  // again only when its time says it was changed since the plan; then the swap.
  if (phase) phase({core::InstallState::kExtracting, "Extracting\u2026"});
  std::vector<CheckedFile> checked;
  if (inPlace) {
    // In place, the reused files are the installed ones: read again where their time moved.
    if (!StagedTreeMatches(folders.staging, put, {}, /*checkCrc=*/true, nullptr, &checked) ||
        !ReusedStillHold(product, written, installedFiles, planning.plan->reuse, &checked)) {
      return Failed(InstallFailure::kExtractionIncomplete, installed);
    }
    return FinishSwap(product, community, installed, checked,
                      [&] { return SwapInPlace(product, community, folders.staging, *inPlace); });
  }
  if (!StagedTreeMatches(folders.staging, entries, exclusions, /*checkCrc=*/true, &unchangedSince,
                         &checked)) {
    return Failed(InstallFailure::kExtractionIncomplete, installed);
  }
  return SwapStagedInstall(product, community, folders, installed, checked);
}

}  // namespace packages
