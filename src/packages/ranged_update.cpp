#include "packages/ranged_update.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/glider_layout.h"
#include "core/log.h"
#include "core/scope_exit.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/installed_index.h"
#include "packages/outcome.h"
#include "packages/preflight.h"
#include "packages/range_fetcher.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "packages/tree_check.h"
#include "platform/fs.h"

namespace packages {

namespace {

// "4,125": a count as the status line says it.
std::string Grouped(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// What the installed package holds at each member's path: sizes first, then the checksums
// of the files whose size matched, from the index where it still vouches for the file,
// else read and counted on the row.
std::vector<InstalledFile> ReadInstalledFiles(int product, bool installed, bool repair,
                                              const std::vector<const ZipEntry*>& written,
                                              const PhaseCallback& phase,
                                              std::map<std::string, platform::FolderEntry>* out) {
  std::vector<InstalledFile> files(written.size());
  if (!installed) return files;
  const std::string community = core::CurrentCommunity();
  const std::string package = kProducts[product].packageFolder;
  std::map<std::string, platform::FolderEntry>& listed = *out;
  ListInstalled(community + "\\" + package, package, &listed);
  // A repair reads everything: the user may have changed a file and kept its time.
  const InstalledIndex index = repair ? InstalledIndex() : ReadInstalledIndex(product);
  std::vector<size_t> candidates;
  std::vector<std::string> paths;
  for (size_t i = 0; i < written.size(); ++i) {
    const auto found = listed.find(written[i]->name);
    if (found == listed.end() || found->second.isDirectory || found->second.isLink ||
        found->second.isSpecial) {
      continue;
    }
    InstalledFile& file = files[i];
    file.present = true;
    file.size = found->second.size;
    file.writeTime = found->second.writeTime;
    if (file.size != written[i]->size) continue;
    const auto known = index.find(written[i]->name);
    if (known != index.end() && IndexVouches(known->second, found->second)) {
      file.crc = known->second.crc;
      continue;
    }
    candidates.push_back(i);
    paths.push_back(community + "\\" + written[i]->name);
  }
  core::LogInfo(InstallLogArea(product),
                "installed files: " + std::to_string(written.size() - candidates.size()) +
                    " known from the index or absent, " + std::to_string(candidates.size()) +
                    " read" + (repair ? " (a repair reads every file)" : ""));
  const std::vector<std::optional<uint32_t>> crcs =
      FileCrc32s(paths, [&phase](size_t done, size_t total) {
        if (phase)
          phase("Checking installed files\u2026 " + Grouped(done) + " of " + Grouped(total));
      });
  for (size_t k = 0; k < candidates.size(); ++k) files[candidates[k]].crc = crcs[k];
  return files;
}

// The staging folder's folders, and a second name in it for each installed file the plan
// reuses: nothing is copied, and the installed package is never written to. Where the
// volume has no such links, a copy. Counted on the row: under Wine, or with copies, it
// takes seconds.
platform::FileResult PrepareStaging(const std::vector<ZipEntry>& entries,
                                    const std::vector<std::string>& exclusions,
                                    const std::vector<const ZipEntry*>& reuse,
                                    const std::string& community, const std::string& staging,
                                    const PhaseCallback& phase) {
  DeleteTree(staging);
  // Each folder once: thousands of members share a few dozen folders. The folder itself even
  // when nothing is staged in it (an update in place that fetches nothing).
  std::set<std::string> folders = {staging};
  for (const ZipEntry& entry : entries) {
    if (IsExcludedMember(entry.name, exclusions)) continue;
    const std::string path = staging + "\\" + entry.name;
    folders.insert(entry.IsDirectory() ? path : core::ParentFolder(path));
  }
  for (const std::string& folder : folders) {
    if (platform::FileResult made = platform::CreateDirectories(folder); !made) return made;
  }
  auto reported = std::chrono::steady_clock::now();
  for (size_t done = 0; done < reuse.size(); ++done) {
    if (const auto now = std::chrono::steady_clock::now();
        phase && now - reported >= std::chrono::milliseconds(500)) {
      reported = now;
      phase("Reusing installed files\u2026 " + Grouped(done) + " of " + Grouped(reuse.size()));
    }
    const ZipEntry* entry = reuse[done];
    const std::string installedPath = community + "\\" + entry->name;
    const std::string path = staging + "\\" + entry->name;
    if (platform::MakeHardLink(installedPath, path)) continue;
    if (platform::FileResult copied = platform::CopyFileReplacing(installedPath, path); !copied) {
      return copied;
    }
  }
  return platform::FileResult();
}

// The members to fetch that a paused update already wrote whole into `paused`: of the
// member's size and checksum.
std::vector<const ZipEntry*> KeptWhenPaused(const std::string& paused,
                                            const std::vector<RangeRequest>& requests) {
  std::vector<const ZipEntry*> kept;
  const platform::PathKind folder = platform::KindOf(paused);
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
      if (platform::FileSize(path, &size) && size == piece.entry->size && FileCrc32(path, &crc) &&
          crc == piece.entry->crc) {
        kept.push_back(piece.entry);
      }
    }
  }
  return kept;
}

// The plan without the members kept: its requests made again from the rest.
RangePlan Without(const RangePlan& plan, const std::vector<const ZipEntry*>& kept,
                  const std::vector<ZipEntry>& entries, uint64_t directoryOffset,
                  uint64_t tailStart) {
  const std::set<const ZipEntry*> keptSet(kept.begin(), kept.end());
  std::vector<const ZipEntry*> fetch;
  for (const RangeRequest& request : plan.requests) {
    for (const RangePiece& piece : request.pieces) {
      if (!keptSet.count(piece.entry)) fetch.push_back(piece.entry);
    }
  }
  RangePlan rest;
  rest.reuse = plan.reuse;
  rest.requests = PlanRequests(entries, fetch, directoryOffset);
  rest.fetchBytes = BytesToFetch(rest.requests, tailStart);
  return rest;
}

// The user's custom media of the main glider, by member path: the swap carries it over, so
// an update in place leaves it alone.
std::vector<std::string> MediaPaths(int product) {
  std::vector<std::string> paths;
  if (!IsMainGlider(product)) return paths;
  for (std::string media : {core::glider::kSoundCustomMedia, core::glider::kWaveCustomMedia}) {
    std::replace(media.begin(), media.end(), '\\', '/');
    paths.push_back(std::string(kProducts[product].packageFolder) + "/" + media);
  }
  return paths;
}

bool Below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

size_t Depth(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

// What the update changes in the installed package, where it can be swapped in place: a
// package folder of plain files and folders, none where the new version has the other kind,
// and no new file among the custom media. nullopt: the whole staging folder instead.
std::optional<InPlaceChange> InPlaceChangeOf(int product, const RangedPlanning& planning,
                                             const RangePlan& plan,
                                             const std::vector<std::string>& exclusions) {
  const std::string package = kProducts[product].packageFolder;
  // Only the custom media there is: the swap carries over what exists.
  std::vector<std::string> media;
  for (const std::string& folder : MediaPaths(product)) {
    const auto found = planning.listed.find(folder);
    if (found != planning.listed.end() && found->second.isDirectory) media.push_back(folder);
  }
  const auto inMedia = [&media](const std::string& path) {
    return std::any_of(media.begin(), media.end(), [&path](const std::string& folder) {
      return path == folder || Below(path, folder) || Below(folder, path);
    });
  };
  std::set<std::string> newFiles;
  std::set<std::string> newFolders;
  for (const ZipEntry* entry : planning.written) newFiles.insert(entry->name);
  for (const ZipEntry& entry : planning.entries) {
    if (IsExcludedMember(entry.name, exclusions)) continue;
    std::string path = entry.name;
    if (entry.IsDirectory()) path = path.substr(0, path.find_last_not_of('/') + 1);
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (slash > package.size()) newFolders.insert(path.substr(0, slash));
    }
    if (entry.IsDirectory() && path.size() > package.size()) newFolders.insert(path);
  }
  InPlaceChange change;
  std::set<std::string> oldFolders;
  for (const auto& [path, entry] : planning.listed) {
    if (entry.isLink || entry.isSpecial) return std::nullopt;
    if (inMedia(path)) continue;
    if (entry.isDirectory) {
      if (newFiles.count(path)) return std::nullopt;
      oldFolders.insert(path);
    } else if (newFolders.count(path)) {
      return std::nullopt;
    } else if (!newFiles.count(path)) {
      change.removed.push_back(path);
    }
  }
  for (const RangeRequest& request : plan.requests) {
    for (const RangePiece& piece : request.pieces) {
      if (inMedia(piece.entry->name)) return std::nullopt;
      change.put.emplace_back(piece.entry->name, !planning.listed.count(piece.entry->name));
    }
  }
  for (const std::string& folder : newFolders) {
    if (!oldFolders.count(folder) && !inMedia(folder)) change.newFolders.push_back(folder);
  }
  for (const std::string& folder : oldFolders) {
    if (!newFolders.count(folder)) change.oldFolders.push_back(folder);
  }
  // New folders outside in (a parent before its child), old ones inside out.
  const auto shallower = [](const std::string& a, const std::string& b) {
    return Depth(a) != Depth(b) ? Depth(a) < Depth(b) : a < b;
  };
  std::sort(change.newFolders.begin(), change.newFolders.end(), shallower);
  std::sort(change.oldFolders.begin(), change.oldFolders.end(),
            [&shallower](const std::string& a, const std::string& b) { return shallower(b, a); });
  return change;
}

// The reused files as they are now, against what the plan knew of them: a file whose time
// moved since is read again. False when one no longer holds its member's bytes.
bool ReusedStillHold(int product, const RangedPlanning& planning, const RangePlan& plan,
                     std::vector<CheckedFile>* checked) {
  const std::string community = core::CurrentCommunity();
  const std::string package = kProducts[product].packageFolder;
  std::map<std::string, platform::FolderEntry> now;
  ListInstalled(community + "\\" + package, package, &now);
  std::map<std::string, uint64_t> planned;
  for (size_t i = 0; i < planning.written.size(); ++i) {
    planned[planning.written[i]->name] = planning.installedFiles[i].writeTime;
  }
  for (const ZipEntry* entry : plan.reuse) {
    const auto found = now.find(entry->name);
    if (found == now.end() || found->second.isDirectory || found->second.isLink ||
        found->second.size != entry->size) {
      return false;
    }
    uint32_t crc = entry->crc;
    if (found->second.writeTime != planned[entry->name] &&
        (!FileCrc32(community + "\\" + entry->name, &crc) || crc != entry->crc)) {
      return false;
    }
    checked->push_back({entry->name, entry->size, found->second.writeTime, entry->crc});
  }
  return true;
}

}  // namespace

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
  if (phase) phase("Checking installed files\u2026");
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
                                              const PhaseCallback& status,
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
    resumed = Without(*plan, kept, entries, planning.directoryOffset, remote.tailStart());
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
          ? InPlaceChangeOf(product, planning, *planning.plan, exclusions)
          : std::nullopt;
  std::vector<ZipEntry> put;
  for (const RangeRequest& request : planning.plan->requests) {
    for (const RangePiece& piece : request.pieces) put.push_back(*piece.entry);
  }
  const core::ScopeExit stagingGone([&] { DeleteTree(folders.staging); });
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
  if (phase) phase(plan->fetchBytes == 0 ? "Installing\u2026" : "Downloading\u2026");
  const RangedFetch fetched =
      FetchRequests(remote, plan->requests, folders.staging, plan->fetchBytes, progress, phase);
  if (fetched.stopped) {
    // The members written whole wait for the Resume; the rest of the staging folder is
    // links and a member cut short, which the Resume's own check sorts out.
    DeleteTree(paused);
    platform::RenamePath(folders.staging, paused);
    return Failed(InstallFailure::kPaused, installed);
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
  if (phase) phase("Extracting\u2026");
  std::vector<CheckedFile> checked;
  if (inPlace) {
    // In place, the reused files are the installed ones: read again where their time moved.
    if (!StagedTreeMatches(folders.staging, put, {}, /*checkCrc=*/true, nullptr, &checked) ||
        !ReusedStillHold(product, planning, *planning.plan, &checked)) {
      return Failed(InstallFailure::kExtractionIncomplete, installed);
    }
    return FinishSwap(product, community, installed, checked, [&] {
      InstallOutcome swapped = SwapInPlace(product, community, folders.staging, *inPlace);
      // Left where it was, it is in the new version as a swap would carry it over.
      for (const std::string& media : MediaPaths(product)) {
        if (swapped.ok() && platform::IsDirectory(community + "\\" + media)) {
          core::LogInfo(InstallLogArea(product), "custom media carried over: " + media);
        }
      }
      return swapped;
    });
  }
  if (!StagedTreeMatches(folders.staging, entries, exclusions, /*checkCrc=*/true, &unchangedSince,
                         &checked)) {
    return Failed(InstallFailure::kExtractionIncomplete, installed);
  }
  return SwapStagedInstall(product, community, folders, installed, checked);
}

}  // namespace packages
