#include "packages/ranged_update.h"

#include <string>
#include <utility>
#include <vector>

#include "core/scope_exit.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/preflight.h"
#include "packages/range_fetcher.h"
#include "packages/staging.h"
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

// What the installed package holds at each member's path: sizes first, and the checksums
// of the files whose size matched, counted on the row while they are read.
std::vector<InstalledFile> ReadInstalledFiles(const std::string& community, bool installed,
                                              const std::vector<const ZipEntry*>& written,
                                              const PhaseCallback& phase) {
  std::vector<InstalledFile> files(written.size());
  if (!installed) return files;
  std::vector<size_t> candidates;
  std::vector<std::string> paths;
  for (size_t i = 0; i < written.size(); ++i) {
    const std::string path = community + "\\" + written[i]->name;
    InstalledFile& file = files[i];
    file.present = !platform::IsLink(path) && !platform::IsDirectory(path) &&
                   platform::FileSize(path, &file.size);
    if (file.present && file.size == written[i]->size) {
      candidates.push_back(i);
      paths.push_back(path);
    }
  }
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
// volume has no such links, a copy.
platform::FileResult PrepareStaging(const std::vector<ZipEntry>& entries,
                                    const std::vector<std::string>& exclusions,
                                    const std::vector<const ZipEntry*>& reuse,
                                    const std::string& community, const std::string& staging) {
  DeleteTree(staging);
  for (const ZipEntry& entry : entries) {
    if (IsExcludedMember(entry.name, exclusions)) continue;
    const std::string path = staging + "\\" + entry.name;
    if (platform::FileResult made =
            platform::CreateDirectories(entry.IsDirectory() ? path : core::ParentFolder(path));
        !made) {
      return made;
    }
  }
  for (const ZipEntry* entry : reuse) {
    const std::string installedPath = community + "\\" + entry->name;
    const std::string path = staging + "\\" + entry->name;
    if (platform::MakeHardLink(installedPath, path)) continue;
    if (platform::FileResult copied = platform::CopyFileReplacing(installedPath, path); !copied) {
      return copied;
    }
  }
  return platform::FileResult();
}

}  // namespace

bool WorthPlanning(int product, const InstallOptions& options) {
  const std::string packageFolder =
      core::CurrentCommunity() + "\\" + kProducts[product].packageFolder;
  return platform::PathExists(packageFolder) || platform::IsLink(packageFolder) ||
         !ExclusionPatterns(product, options).empty();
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

  // 1. The directory, from the tail and what else it needs.
  std::vector<ZipEntry> entries;
  std::string error;
  uint64_t directoryOffset = 0;
  if (!ReadZipDirectory([&remote](uint64_t offset, size_t size,
                                  std::string* bytes) { return remote.Read(offset, size, bytes); },
                        remote.session.total, &entries, &error, &directoryOffset)) {
    // A directory that can't be had here (a tail cut short, a server that stopped serving
    // ranges): the whole download reads it from the file, and its check says what it is.
    *why = {RangedFallback::kDirectory, "the archive's directory could not be read" +
                                            (error.empty() ? std::string() : " (" + error + ")")};
    return std::nullopt;
  }
  // A directory that lies is the archive's own: refused before any of it is downloaded, as
  // the whole download's check would refuse it after.
  if (const ArchiveVerdict verdict =
          CheckDirectory(entries, kProducts[product].packageFolder, directoryOffset);
      verdict != ArchiveVerdict::kSafe) {
    InstallOutcome refused = Failed(InstallFailure::kUnsafeArchive);
    refused.verdict = verdict;
    return refused;
  }

  // 2. The plan: what the installed package holds byte for byte is reused.
  if (phase) phase("Checking installed files\u2026");
  std::vector<const ZipEntry*> written;
  for (const ZipEntry& entry : entries) {
    if (!entry.IsDirectory() && !IsExcludedMember(entry.name, exclusions)) {
      written.push_back(&entry);
    }
  }
  const std::optional<RangePlan> plan =
      PlanRanges(entries, written, ReadInstalledFiles(community, installed, written, phase),
                 directoryOffset, remote.tailStart(), remote.session.total, why);
  if (!plan) return std::nullopt;

  // 3. Room for it, and what the user is told it costs: the tail and the directory were
  // fetched to make the plan.
  const ActiveInstall active(product);
  const StagingFolders folders = OwnStagingFolders(community, product);
  if (InstallOutcome fits =
          CheckStagingFits(folders.home, folders.staging, entries, exclusions, installed);
      !fits.ok()) {
    return fits;
  }
  const std::string newest = NormalizeVersion(core::CurrentNewestVersion(product));
  const bool sameVersion =
      !newest.empty() && newest == NormalizeVersion(ReadInstalledVersion(product));
  const uint64_t planBytes = plan->fetchBytes + remote.tail.size() + remote.fetched;
  if (status) {
    status(
        PlanText(installed, sameVersion, !plan->requests.empty(), planBytes, remote.session.total));
  }
  if (phase) phase(plan->fetchBytes == 0 ? "Installing\u2026" : "Downloading\u2026");

  // 4. The staging folder: the reused files linked in, the rest fetched.
  const core::ScopeExit stagingGone([&] { DeleteTree(folders.staging); });
  const auto cannotWrite = [installed](platform::FileError error) {
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, installed);
    outcome.fileError = error;
    return outcome;
  };
  if (const platform::FileResult prepared =
          PrepareStaging(entries, exclusions, plan->reuse, community, folders.staging);
      !prepared) {
    return cannotWrite(prepared.error());
  }
  const RangedFetch fetched =
      FetchRequests(remote, plan->requests, folders.staging, plan->fetchBytes, progress, phase);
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
  // after any extraction (an installed file linked in may have been changed meanwhile);
  // then the swap.
  if (phase) phase("Extracting\u2026");
  if (!StagedTreeMatches(folders.staging, entries, exclusions, /*checkCrc=*/true)) {
    return Failed(InstallFailure::kExtractionIncomplete, installed);
  }
  return SwapStagedInstall(product, community, folders, installed);
}

}  // namespace packages
