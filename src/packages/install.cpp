#include "packages/install.h"

#include <chrono>
#include <vector>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/state.h"
#include "packages/catalog.h"
#include "packages/paused.h"
#include "packages/preflight.h"
#include "packages/product_lock.h"
#include "packages/ranged_update.h"
#include "packages/recovery.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "packages/swap_phases.h"
#include "packages/update_preview.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

InstallOutcome InstallArchive(int product, const InstallOptions& options,
                              const std::string& archivePath) {
  const std::string community = core::CurrentCommunity();
  const std::string packageFolder = community + "\\" + kProducts[product].packageFolder;
  const bool installed = platform::PathExists(packageFolder) || platform::IsLink(packageFolder);

  std::vector<ZipEntry> members;
  const ArchiveVerdict verdict =
      CheckArchive(archivePath, kProducts[product].packageFolder, &members);
  if (verdict != ArchiveVerdict::kSafe) {
    InstallOutcome outcome = Failed(InstallFailure::kUnsafeArchive, installed);
    outcome.verdict = verdict;
    return outcome;
  }
  const std::string area = InstallLogArea(product);
  const std::vector<std::string> exclusions = ExclusionPatterns(product, options);
  core::LogInfo(area, "archive checked: safe, " + std::to_string(members.size()) +
                          " member(s); left out by the options: " +
                          (exclusions.empty() ? std::string("nothing")
                                              : std::to_string(exclusions.size()) + " pattern(s)"));
  const ActiveInstall active(product);
  const StagingFolders folders = OwnStagingFolders(community, product);
  // The extractor writes below the staging folder, whose name is the longer one.
  if (InstallOutcome fits =
          CheckStagingFits(folders.home, folders.staging, members, exclusions, installed);
      !fits.ok()) {
    return fits;
  }
  const core::ScopeExit stagingGone([&] { DeleteStagingAfter(folders); });
  std::vector<CheckedFile> checked;
  if (InstallOutcome staged =
          StageArchive(archivePath, folders.staging, members, exclusions, installed, &checked);
      !staged.ok()) {
    return staged;
  }
  core::LogInfo(area, "extracted and verified in " + platform::NativePath(folders.staging));
  return SwapStagedInstall(product, community, folders, installed, checked);
}

InstallOutcome CheckAnnouncedVersion(int product) {
  InstallOutcome outcome;
  const std::string installed = ReadInstalledVersion(product);
  const std::string announced = core::CurrentNewestVersion(product);
  // An older version than announced is a file server or CDN that still serves the previous
  // archive: saying "Done." would leave the row offering the update with no reason given.
  if (installed.empty() || NormalizeVersion(announced).empty() ||
      CompareVersions(installed, announced) >= 0) {
    return outcome;
  }
  {
    // Said once; the row then no longer offers what the server can't deliver yet.
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    std::string& notServed = core::gState.notServedVersions[product];
    if (notServed == announced) return outcome;
    notServed = announced;
  }
  // Both come from outside (a manifest, the server): a sane length for the status line.
  outcome.failure = InstallFailure::kNotTheAnnouncedVersion;
  outcome.installedVersion = core::LogField(installed, 64);
  outcome.announcedVersion = core::LogField(announced, 64);
  return outcome;
}

InstallOutcome RefusedByLock(int product, const ProductLock& lock) {
  if (lock.result()) return InstallOutcome();
  if (lock.heldElsewhere()) return AnotherCopyInstalling(product);
  InstallOutcome outcome =
      Failed(InstallFailure::kCannotWriteCommunity, IsProductInstalled(product));
  outcome.fileError = lock.result().error();
  return outcome;
}

InstallOutcome AnotherCopyInstalling(int product) {
  return Failed(InstallFailure::kAnotherCopyInstalling, IsProductInstalled(product));
}

std::string ExtractProductArchive(int product, const InstallOptions& options,
                                  const std::string& archivePath) {
  const core::ScopeExit archiveGone([&] { platform::DeleteFileAt(archivePath); });
  const ProductLock lock(product);
  if (InstallOutcome refused = RefusedByLock(product, lock); !refused.ok()) {
    return OutcomeText(refused);
  }
  return OutcomeText(InstallArchive(product, options, archivePath));
}

std::string InstallProduct(int product, const InstallOptions& options,
                           net::ProgressCallback progress, const PhaseCallback& shownPhase,
                           const LineCallback& shownStatus) {
  const std::string area = InstallLogArea(product);
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&started] { return core::MillisecondsSince(started); };
  // Versions come from a manifest and from the server: data, and cut to a sane length.
  const auto known = [](const std::string& version) {
    return version.empty() ? std::string("unknown") : core::LogField(version, 64);
  };
  core::LogInfo(area, "start: installed " + known(ReadInstalledVersion(product)) + ", newest " +
                          known(core::CurrentNewestVersion(product)) + ", Community folder " +
                          core::CurrentCommunity());
  // Each phase and plan line the user sees, with the time it came at.
  const PhaseCallback phase = [&](const core::InstallPhase& shown) {
    core::LogInfo(area, "phase " + shown.line + " at " + elapsed());
    if (shownPhase) shownPhase(shown);
  };
  const LineCallback status = [&](const std::string& line) {
    core::LogInfo(area, "plan: " + line);
    if (shownStatus) shownStatus(line);
  };
  const InstallOutcome outcome = [&] {
    if (core::CurrentCommunity().empty()) return Failed(InstallFailure::kCommunityNotSet);
    if (InstallOutcome closed = CheckSimulatorClosed(); !closed.ok()) return closed;
    // Before a byte is fetched: another copy's download must not be written into.
    const ProductLock lock(product);
    if (InstallOutcome refused = RefusedByLock(product, lock); !refused.ok()) return refused;
    RecoverInterruptedInstalls();
    if (InstallOutcome pending = RefusedOverAnUnreadableJournal(product); !pending.ok()) {
      return pending;
    }
    const std::string paused =
        PausedFolder(OwnStagingFolders(core::CurrentCommunity(), product), product);
    if (platform::PathExists(paused)) core::LogInfo(area, "resuming a paused download");
    // A pause keeps its marker (and what the update wrote whole); any other end, none.
    InstallOutcome result = [&] {
      // Only what the installed package lacks, where the server serves ranges; else the whole
      // archive (a server that answers the first request with it has started that already).
      RangedStart ranged;
      ranged.tailBytes = kTailBytes;
      const bool plan = WorthPlanning(product, options);
      const bool continuing =
          platform::PathExists(net::DownloadNotePath(DownloadPartialPath(product)));
      if (plan && TakePreviewStart(product, &ranged)) {
        // What's new already read the tail and the directory of this very version.
        ranged.kept = true;
        core::LogInfo(area, "the archive's tail and directory as what's new read them");
      } else if (InstallOutcome fetched =
                     FetchProductArchive(product, progress, phase, plan ? &ranged : nullptr);
                 !fetched.ok()) {
        return fetched;
      }
      // Whenever ranges are not used, the log says why.
      if (!plan) {
        core::LogInfo(area, "ranges not used: nothing installed to reuse and no part left out");
      } else if (!ranged.opened) {
        core::LogInfo(area, continuing ? "ranges not used: an earlier whole download was continued"
                                       : "ranges not used: the tail's request was answered with "
                                         "the whole archive");
      }
      for (int plans = 1; ranged.opened; ++plans) {
        RangedFallbackReason why;
        if (std::optional<InstallOutcome> done =
                InstallByRanges(product, options, ranged, progress, phase, status, &why)) {
          return *done;
        }
        core::LogWarning(area, "ranged update not used: " + why.words);
        // Bytes that disagree with the directory may be a file rebuilt under the old
        // validator: one more plan from a fresh tail, which then names the new file. So too
        // a file replaced (another validator) since its tail was read, here or by what's new.
        if ((why.kind == RangedFallback::kChanged || why.kind == RangedFallback::kReplaced ||
             (ranged.kept && why.kind == RangedFallback::kNotHonoured)) &&
            plans == 1) {
          ranged = RangedStart();
          ranged.tailBytes = kTailBytes;
          if (InstallOutcome fetched = FetchProductArchive(product, progress, phase, &ranged);
              !fetched.ok()) {
            return fetched;
          }
          continue;
        }
        if (status) status("Downloading the whole archive: " + why.words + ".");
        if (InstallOutcome fetched = FetchProductArchive(product, progress, phase); !fetched.ok()) {
          return fetched;
        }
        break;
      }
      if (phase) phase({core::InstallState::kExtracting, "Extracting\u2026"});
      const std::string archive = DownloadPartialPath(product);
      const core::ScopeExit archiveGone([&] { platform::DeleteFileAt(archive); });
      return InstallArchive(product, options, archive);
    }();
    if (result.failure == InstallFailure::kPaused) {
      MakeOwnFolder(paused);
      NotePausedAmount(paused, {result.keptBytes, result.keptOf});
    } else {
      DeleteTree(paused);
    }
    return result;
  }();
  progress = nullptr;  // released before the call returns, as callers expect
  if (outcome.failure == InstallFailure::kPaused) {
    core::LogInfo(area, "paused after " + elapsed());
    return kPausedText;
  }
  if (!outcome.ok()) return ReportOutcome(area, outcome, "failed after " + elapsed() + ": ");
  core::LogInfo(area, "installed " + known(ReadInstalledVersion(product)) + " in " + elapsed());
  // Installed whole; but perhaps not the version that was announced.
  return ReportOutcome(area, CheckAnnouncedVersion(product));
}

}  // namespace packages
