#include "packages/staging.h"

#include "core/glider_layout.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/preflight.h"
#include "packages/tree_check.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace packages {

namespace {

constexpr uint32_t kExtractLimitMs = 600000;
constexpr uint32_t kCopyLimitMs = 60000;
constexpr uint32_t kDeleteLimitMs = 30000;

const char* const kStagingPrefix = ".orvane_staging_";
const char* const kPreviousPrefix = ".orvane_previous_";

// The main glider's custom media folders, relative to its package folder.
const char* const kMediaFolders[] = {core::glider::kSoundCustomMedia,
                                     core::glider::kWaveCustomMedia};

std::string OwnFolderName(const char* prefix, int product, uint32_t process) {
  return std::string(prefix) + std::to_string(product) + "_" + std::to_string(process);
}

// A set-aside folder's content goes back when nothing took its place; the main glider's
// custom media still in the staging folder goes back into it first.
void RestoreSetAside(const std::string& community, const std::string& previous,
                     const std::string& staging) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(previous, &entries)) return;
  const std::string glider = kProducts[static_cast<int>(Product::kCalyra)].packageFolder;
  for (const platform::FolderEntry& entry : entries) {
    const std::string live = community + "\\" + entry.name;
    const std::string aside = previous + "\\" + entry.name;
    if (platform::PathExists(live) || platform::IsLink(live)) continue;
    if (entry.name == glider && !platform::IsLink(aside)) {
      for (const char* media : kMediaFolders) {
        const std::string moved = staging + "\\" + entry.name + "\\" + media;
        const std::string home = aside + "\\" + media;
        if (platform::PathExists(moved) && !platform::PathExists(home)) {
          platform::CreateDirectories(core::ParentFolder(home));
          platform::RenamePath(moved, home);
        }
      }
    }
    platform::RenamePath(aside, live);
  }
}

// Deletes what is left in a set-aside folder (replaced by a completed swap), then the folder.
void DeleteSetAside(const std::string& previous) {
  std::vector<platform::FolderEntry> left;
  platform::ListFolder(previous, &left);
  for (const platform::FolderEntry& item : left) DeleteTree(previous + "\\" + item.name);
  DeleteTree(previous);
}

}  // namespace

bool ParseOwnFolderName(const std::string& name, const char* prefix, int* product,
                        uint32_t* process) {
  const std::string start = prefix;
  if (name.compare(0, start.size(), start) != 0) return false;
  const std::string rest = name.substr(start.size());
  const size_t sep = rest.find('_');
  if (sep != 1 || rest[0] < '0' || rest[0] >= '0' + core::kProductCount || sep + 1 >= rest.size() ||
      rest.find_first_not_of("0123456789", sep + 1) != std::string::npos ||
      rest.size() - sep - 1 > 9) {
    return false;
  }
  *product = rest[0] - '0';
  *process = static_cast<uint32_t>(std::stoul(rest.substr(sep + 1)));
  return true;
}

StagingFolders OwnStagingFolders(const std::string& community, int product) {
  const uint32_t self = platform::CurrentProcessId();
  return {community + "\\" + OwnFolderName(kStagingPrefix, product, self),
          community + "\\" + OwnFolderName(kPreviousPrefix, product, self)};
}

void DeleteTree(const std::string& path) {
  if (platform::IsLink(path)) {
    platform::RemoveLink(path);
    return;
  }
  if (platform::PathExists(path)) RunCommand(DeleteTreeCommand(path), kDeleteLimitMs);
}

InstallOutcome StageArchive(const std::string& archive, const std::string& staging,
                            const std::vector<ZipEntry>& members,
                            const std::vector<std::string>& exclusions, bool previousKept) {
  DeleteTree(staging);
  if (const platform::FileResult made = platform::CreateDirectories(staging); !made) {
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, previousKept);
    outcome.fileError = made.error();
    return outcome;
  }
  const int rc = RunCommand(ExtractCommand(archive, staging, exclusions), kExtractLimitMs);
  if (rc == platform::kCommandNotStarted) {
    return Failed(InstallFailure::kExtractorMissing, previousKept);
  }
  if (rc == platform::kCommandTimedOut) {
    return Failed(InstallFailure::kExtractionTimedOut, previousKept);
  }
  // What was written must be what the checked directory lists, byte for byte: every file's
  // checksum, whatever the extractor's exit says (a lying archive can pass any other check).
  if (!StagedTreeMatches(staging, members, exclusions, /*checkCrc=*/true)) {
    InstallOutcome outcome =
        Failed(rc != 0 ? InstallFailure::kExtractionFailed : InstallFailure::kExtractionIncomplete,
               previousKept);
    outcome.code = rc;
    return outcome;
  }
  return InstallOutcome();
}

InstallOutcome SwapIn(int product, const std::string& community, const StagingFolders& folders) {
  const std::string name = kProducts[product].packageFolder;
  const std::string live = community + "\\" + name;
  const std::string staged = folders.staging + "\\" + name;
  const std::string aside = folders.previous + "\\" + name;
  const bool wasInstalled = platform::PathExists(live) || platform::IsLink(live);
  const bool wasLink = platform::IsLink(live);
  const auto putBack = [&](InstallFailure failure, bool previousKept, platform::FileError error) {
    RestoreSetAside(community, folders.previous, folders.staging);
    // Emptied, the set-aside folder has done its job; anything still in it stays for the
    // recovery at the next start.
    std::vector<platform::FolderEntry> left;
    if (platform::ListFolder(folders.previous, &left) && left.empty()) {
      DeleteTree(folders.previous);
    }
    InstallOutcome outcome = Failed(failure, previousKept);
    outcome.fileError = error;
    return outcome;
  };

  if (const platform::FileResult made = platform::CreateDirectories(folders.previous); !made) {
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, wasInstalled);
    outcome.fileError = made.error();
    return outcome;
  }
  std::vector<std::string> names = {name};
  if (HasExtraPackageFolders(product)) {
    names.insert(names.end(), std::begin(kExtraPackageFolders), std::end(kExtraPackageFolders));
  }
  for (const std::string& folder : names) {
    const std::string from = community + "\\" + folder;
    if (!platform::PathExists(from) && !platform::IsLink(from)) continue;
    if (const platform::FileResult aside =
            platform::RenamePath(from, folders.previous + "\\" + folder);
        !aside) {
      return putBack(InstallFailure::kReplaceFailed, true, aside.error());
    }
  }

  // The user's custom media moves into the new package: a rename on this volume. Out of
  // a linked package it is copied, since what a link points to is never changed.
  if (IsMainGlider(product) && wasInstalled) {
    for (const char* media : kMediaFolders) {
      const std::string from = aside + "\\" + media;
      const std::string to = staged + "\\" + media;
      if (!platform::PathExists(from)) continue;
      DeleteTree(to);
      platform::CreateDirectories(core::ParentFolder(to));
      platform::FileResult moved;
      if (wasLink) {
        RunCommand(CopyTreeCommand(from, to), kCopyLimitMs);
        if (!TreeContains(from, to)) moved = platform::FileError::kFailed;
      } else {
        moved = platform::RenamePath(from, to);
      }
      if (!moved) return putBack(InstallFailure::kMediaNotMoved, true, moved.error());
      core::LogInfo(InstallLogArea(product), std::string("custom media carried over: ") + media);
    }
  }

  if (const platform::FileResult swapped = platform::RenamePath(staged, live); !swapped) {
    return putBack(InstallFailure::kReplaceFailed, wasInstalled, swapped.error());
  }
  DeleteSetAside(folders.previous);
  return InstallOutcome();
}

InstallOutcome SwapStagedInstall(int product, const std::string& community,
                                 const StagingFolders& folders, bool previousKept) {
  if (InstallOutcome closed = CheckSimulatorClosed(previousKept); !closed.ok()) return closed;
  if (InstallOutcome swapped = SwapIn(product, community, folders); !swapped.ok()) {
    return swapped;
  }
  core::LogInfo(InstallLogArea(product), previousKept
                                             ? "in place of the previous version, which is deleted"
                                             : "in place in the Community folder");
  return IsMainGlider(product) ? MergeLeftoverMediaBackup(community) : InstallOutcome();
}

void RecoverInterruptedInstalls() {
  const std::string community = core::CurrentCommunity();
  std::vector<platform::FolderEntry> entries;
  if (!community.empty() && platform::ListFolder(community, &entries)) {
    // Set-aside folders first: they may want the media still in their staging folder.
    for (const char* prefix : {kPreviousPrefix, kStagingPrefix}) {
      for (const platform::FolderEntry& entry : entries) {
        int product = 0;
        uint32_t process = 0;
        if (!ParseOwnFolderName(entry.name, prefix, &product, &process) ||
            ActiveHere(product, process) || LockedElsewhere(product)) {
          continue;
        }
        const std::string path = community + "\\" + entry.name;
        core::LogWarning(
            "recovery",
            "an install cut short left " + path +
                (prefix == kPreviousPrefix ? ": putting back what it set aside" : ": deleting it"));
        if (prefix == kPreviousPrefix) {
          RestoreSetAside(community, path,
                          community + "\\" + OwnFolderName(kStagingPrefix, product, process));
          DeleteSetAside(path);
        } else {
          DeleteTree(path);
        }
      }
    }
  }
  DeleteOlderVersionsArchives();
  DeleteErrorFilesOfEndedCopies();
}

}  // namespace packages
