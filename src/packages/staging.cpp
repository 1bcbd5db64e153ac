#include "packages/staging.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/glider_layout.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/installed_index.h"
#include "packages/preflight.h"
#include "packages/swap_in_place.h"
#include "packages/tree_check.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace packages {

namespace {

constexpr uint32_t kExtractLimitMs = 600000;
constexpr uint32_t kDeleteLimitMs = 30000;

const char* const kStagingPrefix = ".orvane_staging_";
const char* const kPreviousPrefix = ".orvane_previous_";
// A replaced version on its way out: never put back, only deleted.
const char* const kDeletingPrefix = ".orvane_deleting_";
// In a set-aside folder in the Community folder: where a linked package's home is, for the
// recovery, as long as the link may lead nowhere.
const char* const kHomeNote = ".orvane_home";

// The main glider's custom media folders, relative to its package folder.
const char* const kMediaFolders[] = {core::glider::kSoundCustomMedia,
                                     core::glider::kWaveCustomMedia};

}  // namespace

std::string OwnFolderName(const char* prefix, int product, uint32_t process) {
  return std::string(prefix) + std::to_string(product) + "_" + std::to_string(process);
}

namespace {

// The main glider's custom media still in a staged new version goes back into the old one
// set aside.
void MediaBack(const std::string& staged, const std::string& aside) {
  if (platform::IsLink(aside)) return;
  for (const char* media : kMediaFolders) {
    const std::string moved = staged + "\\" + media;
    const std::string home = aside + "\\" + media;
    if (platform::PathExists(moved) && !platform::PathExists(home)) {
      platform::CreateDirectories(core::ParentFolder(home));
      platform::RenamePath(moved, home);
    }
  }
}

// A set-aside folder's content goes back when nothing took its place; the main glider's
// custom media still in the staging folder goes back into it first. The note that names a
// linked package's home stays for the caller.
void RestoreSetAside(const std::string& community, const std::string& previous,
                     const std::string& staging) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(previous, &entries)) return;
  const std::string glider = kProducts[static_cast<int>(Product::kCalyra)].packageFolder;
  for (const platform::FolderEntry& entry : entries) {
    const std::string live = community + "\\" + entry.name;
    const std::string aside = previous + "\\" + entry.name;
    if (entry.name == kHomeNote || platform::PathExists(live) || platform::IsLink(live)) continue;
    if (entry.name == glider) MediaBack(staging + "\\" + entry.name, aside);
    platform::RenamePath(aside, live);
  }
}

// A linked package's old version goes back to where the link leads, unless a new one took
// its place, and our folders beside it go.
void RestoreAtHome(int product, const StagingFolders& folders) {
  const std::string aside = folders.previousAtHome + "\\" + folders.homeName;
  const std::string live = folders.home + "\\" + folders.homeName;
  if (platform::PathExists(aside) && !platform::PathExists(live)) {
    if (IsMainGlider(product)) {
      MediaBack(folders.staging + "\\" + kProducts[product].packageFolder, aside);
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

// The deletions at work in the background, by product. Never destroyed: a detached
// clean-up may still end while the program returns from main.
struct CleanUps {
  std::mutex mutex;
  std::condition_variable ended;
  std::array<int, core::kProductCount> running{};
  bool inBackground = false;
};
CleanUps& PendingCleanUps() {
  static CleanUps* const cleanUps = new CleanUps;
  return *cleanUps;
}

}  // namespace

void WaitForCleanUpsOf(int product) {
  CleanUps& cleanUps = PendingCleanUps();
  std::unique_lock<std::mutex> lock(cleanUps.mutex);
  cleanUps.ended.wait(lock, [&] { return cleanUps.running[static_cast<size_t>(product)] == 0; });
}

void DiscardSetAside(int product, const std::string& place, const std::string& setAside) {
  CleanUps& cleanUps = PendingCleanUps();
  {
    std::lock_guard<std::mutex> lock(cleanUps.mutex);
    if (!cleanUps.inBackground) {
      DeleteSetAside(setAside);
      return;
    }
  }
  auto active = std::make_unique<ActiveInstall>(product);
  const auto counted = [&cleanUps, product](int change) {
    std::lock_guard<std::mutex> lock(cleanUps.mutex);
    cleanUps.running[static_cast<size_t>(product)] += change;
    cleanUps.ended.notify_all();
  };
  // Counted before the folder takes the name that a waiting swap must find free.
  counted(1);
  const std::string doomed =
      place + "\\" + OwnFolderName(kDeletingPrefix, product, platform::CurrentProcessId());
  if (!platform::RenamePath(setAside, doomed)) {
    counted(-1);
    DeleteSetAside(setAside);
    return;
  }
  std::thread([product, doomed, counted, active = std::move(active)]() mutable {
    const auto started = std::chrono::steady_clock::now();
    DeleteTree(doomed);
    const std::string area = InstallLogArea(product);
    if (platform::PathExists(doomed)) {
      core::LogWarning(area,
                       "the replaced version could not all be deleted; the next start "
                       "deletes the rest of " +
                           platform::NativePath(doomed));
    } else {
      core::LogInfo(area, "the replaced version deleted, in the background, in " +
                              core::MillisecondsSince(started));
    }
    active.reset();
    counted(-1);
  }).detach();
}

void DeleteReplacedInBackground(bool inBackground) {
  std::lock_guard<std::mutex> lock(PendingCleanUps().mutex);
  PendingCleanUps().inBackground = inBackground;
}

void WaitForCleanUps() {
  for (int product = 0; product < core::kProductCount; ++product) WaitForCleanUpsOf(product);
}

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

std::string PausedFolder(const StagingFolders& folders, int product) {
  return folders.home + "\\.orvane_paused_" + kProducts[product].key;
}

bool IsDownloadPaused(int product) {
  const std::string community = core::CurrentCommunity();
  return !community.empty() &&
         platform::PathExists(PausedFolder(OwnStagingFolders(community, product), product));
}

StagingFolders OwnStagingFolders(const std::string& community, int product) {
  const uint32_t self = platform::CurrentProcessId();
  StagingFolders folders;
  folders.home = community;
  folders.homeName = kProducts[product].packageFolder;
  const std::string live = community + "\\" + folders.homeName;
  if (platform::IsLink(live)) {
    const std::string target = platform::ResolvedFolder(live);
    const size_t slash = target.find_last_of("\\/");
    // A link to a whole volume has no folder beside it: it is replaced as before.
    if (slash != std::string::npos && slash > 0 && slash + 1 < target.size() &&
        target[slash - 1] != ':') {
      folders.home = target.substr(0, slash);
      folders.homeName = target.substr(slash + 1);
      folders.linked = true;
    }
  }
  folders.staging = folders.home + "\\" + OwnFolderName(kStagingPrefix, product, self);
  folders.previous = community + "\\" + OwnFolderName(kPreviousPrefix, product, self);
  folders.previousAtHome = folders.linked
                               ? folders.home + "\\" + OwnFolderName(kPreviousPrefix, product, self)
                               : folders.previous;
  return folders;
}

namespace {

// A killed swap's folders of a linked package, from the note it left; `linked` is false
// when there is none.
StagingFolders FoldersOfHomeNote(const std::string& previous, int product, uint32_t process) {
  StagingFolders folders;
  std::string note;
  if (!platform::ReadFileBytes(previous + "\\" + kHomeNote, &note)) return folders;
  const size_t newline = note.find('\n');
  if (newline == std::string::npos || newline == 0 || newline + 1 >= note.size()) return folders;
  folders.home = note.substr(0, newline);
  folders.homeName = note.substr(newline + 1);
  if (folders.homeName.find_first_of("\\/") != std::string::npos || folders.homeName == "..") {
    return StagingFolders();
  }
  folders.linked = true;
  folders.staging = folders.home + "\\" + OwnFolderName(kStagingPrefix, product, process);
  folders.previous = previous;
  folders.previousAtHome = folders.home + "\\" + OwnFolderName(kPreviousPrefix, product, process);
  return folders;
}

// Puts back or deletes the folders named `prefix` that ended runs left in `place`.
void RecoverOwnFolders(const std::string& community, const std::string& place, const char* prefix) {
  ForEachLeftover(place, prefix, [&](int product, uint32_t process, const std::string& path) {
    core::LogWarning(
        "recovery",
        std::string(prefix == kDeletingPrefix ? "a clean-up" : "an install") + " cut short left " +
            path +
            (prefix == kPreviousPrefix ? ": putting back what it set aside" : ": deleting it"));
    if (prefix != kPreviousPrefix) {
      DeleteTree(path);
      return;
    }
    const StagingFolders linked = FoldersOfHomeNote(path, product, process);
    if (linked.linked) RestoreAtHome(product, linked);
    RestoreSetAside(community, path,
                    community + "\\" + OwnFolderName(kStagingPrefix, product, process));
    // Its staging folder goes with the others, beside the target the link leads to again.
    if (linked.linked) DeleteSetAside(linked.previousAtHome);
    DeleteSetAside(path);
  });
}

}  // namespace

void ForEachLeftover(
    const std::string& place, const char* prefix,
    const std::function<void(int product, uint32_t process, const std::string& path)>& recover) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(place, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    int product = 0;
    uint32_t process = 0;
    if (!ParseOwnFolderName(entry.name, prefix, &product, &process) ||
        ActiveHere(product, process)) {
      continue;
    }
    const RecoveryLock lock(product);
    if (lock.ok()) recover(product, process, place + "\\" + entry.name);
  }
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
                            const std::vector<std::string>& exclusions, bool previousKept,
                            std::vector<CheckedFile>* checked) {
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
  if (!StagedTreeMatches(staging, members, exclusions, /*checkCrc=*/true, nullptr, checked)) {
    InstallOutcome outcome =
        Failed(rc != 0 ? InstallFailure::kExtractionFailed : InstallFailure::kExtractionIncomplete,
               previousKept);
    outcome.code = rc;
    return outcome;
  }
  return InstallOutcome();
}

InstallOutcome SwapIn(int product, const std::string& community, const StagingFolders& folders) {
  // The version this swap replaces gets the name the previous one's clean-up may still delete.
  WaitForCleanUpsOf(product);
  const std::string name = kProducts[product].packageFolder;
  const std::string live = community + "\\" + name;
  const std::string staged = folders.staging + "\\" + name;
  const std::string home = folders.home + "\\" + folders.homeName;
  const std::string aside = folders.previousAtHome + "\\" + folders.homeName;
  const bool wasInstalled = platform::PathExists(live) || platform::IsLink(live);
  const auto putBack = [&](InstallFailure failure, bool previousKept, platform::FileError error) {
    if (folders.linked) RestoreAtHome(product, folders);
    RestoreSetAside(community, folders.previous, folders.staging);
    // Emptied, a set-aside folder has done its job; anything still in it stays for the
    // recovery at the next start.
    for (const std::string& previous : {folders.previousAtHome, folders.previous}) {
      std::vector<platform::FolderEntry> left;
      if (platform::ListFolder(previous, &left) &&
          (left.empty() ||
           (left.size() == 1 && left[0].name == kHomeNote && !platform::PathExists(aside)))) {
        DeleteSetAside(previous);
      }
    }
    InstallOutcome outcome = Failed(failure, previousKept);
    outcome.fileError = error;
    return outcome;
  };

  for (const std::string& previous : {folders.previous, folders.previousAtHome}) {
    if (const platform::FileResult made = platform::CreateDirectories(previous); !made) {
      DeleteTree(folders.previous);
      InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, wasInstalled);
      outcome.fileError = made.error();
      return outcome;
    }
  }
  if (folders.linked) {
    // Before the link may lead nowhere: the recovery finds the old version through it.
    if (const platform::FileResult noted = platform::ReplaceFileBytes(
            folders.previous + "\\" + kHomeNote, folders.home + "\n" + folders.homeName);
        !noted) {
      return putBack(InstallFailure::kCannotWriteCommunity, true, noted.error());
    }
  }
  std::vector<std::string> names = {name};
  if (HasExtraPackageFolders(product)) {
    names.insert(names.end(), std::begin(kExtraPackageFolders), std::end(kExtraPackageFolders));
  }
  for (const std::string& folder : names) {
    const std::string from = community + "\\" + folder;
    if (!platform::PathExists(from) && !platform::IsLink(from)) continue;
    if (const platform::FileResult setAside =
            platform::RenamePath(from, folders.previous + "\\" + folder);
        !setAside) {
      return putBack(InstallFailure::kReplaceFailed, true, setAside.error());
    }
  }
  // The link itself waits in the set-aside folder; what it leads to is set aside beside it.
  if (folders.linked) {
    if (const platform::FileResult setAside = platform::RenamePath(home, aside); !setAside) {
      return putBack(InstallFailure::kReplaceFailed, true, setAside.error());
    }
  }

  // The user's custom media moves into the new package: a rename on the package's volume.
  if (IsMainGlider(product) && wasInstalled) {
    for (const char* media : kMediaFolders) {
      const std::string from = aside + "\\" + media;
      const std::string to = staged + "\\" + media;
      if (!platform::PathExists(from)) continue;
      DeleteTree(to);
      platform::CreateDirectories(core::ParentFolder(to));
      if (const platform::FileResult moved = platform::RenamePath(from, to); !moved) {
        return putBack(InstallFailure::kMediaNotMoved, true, moved.error());
      }
      core::LogInfo(InstallLogArea(product), std::string("custom media carried over: ") + media);
    }
  }

  if (const platform::FileResult swapped = platform::RenamePath(staged, home); !swapped) {
    return putBack(InstallFailure::kReplaceFailed, wasInstalled, swapped.error());
  }
  if (folders.linked) {
    if (const platform::FileResult linked =
            platform::RenamePath(folders.previous + "\\" + name, live);
        !linked) {
      return putBack(InstallFailure::kReplaceFailed, wasInstalled, linked.error());
    }
    DiscardSetAside(product, folders.home, folders.previousAtHome);
  }
  DiscardSetAside(product, community, folders.previous);
  return InstallOutcome();
}

InstallOutcome SwapStagedInstall(int product, const std::string& community,
                                 const StagingFolders& folders, bool previousKept,
                                 const std::vector<CheckedFile>& checked) {
  // The new version's bytes reach the disk before it takes the old one's place: after a
  // power cut the package never holds zeros where the index vouches for a file.
  std::vector<std::string> staged;
  for (const CheckedFile& file : checked) staged.push_back(folders.staging + "\\" + file.name);
  if (const platform::FileResult flushed = FlushFiles(staged); !flushed) {
    core::LogWarning(InstallLogArea(product), std::string("the new files could not all be "
                                                          "flushed to the disk (") +
                                                  platform::FileErrorName(flushed.error()) + ")");
  }
  return FinishSwap(product, community, previousKept, checked,
                    [&] { return SwapIn(product, community, folders); });
}

InstallOutcome FinishSwap(int product, const std::string& community, bool previousKept,
                          const std::vector<CheckedFile>& checked,
                          const std::function<InstallOutcome()>& swap) {
  if (InstallOutcome closed = CheckSimulatorClosed(previousKept); !closed.ok()) return closed;
  if (InstallOutcome swapped = swap(); !swapped.ok()) return swapped;
  WriteInstalledIndex(product, checked);
  ForgetUnreadableJournals(community, product);
  core::LogInfo(InstallLogArea(product), previousKept
                                             ? "in place of the previous version, which is deleted"
                                             : "in place in the Community folder");
  return IsMainGlider(product) ? MergeLeftoverMediaBackup(community) : InstallOutcome();
}

void RecoverInterruptedInstalls() {
  const std::string community = core::CurrentCommunity();
  if (!community.empty()) {
    // Before the staging folders go: nothing of an in-place swap's is in them, but its
    // roll-back must come first all the same, as a swap's does.
    RecoverInPlaceSwaps(community);
    // Set-aside folders first: they may want the media still in their staging folder, and
    // they give a linked package its link back, beside whose target staging folders may be.
    RecoverOwnFolders(community, community, kPreviousPrefix);
    std::vector<std::string> places = {community};
    for (int product = 0; product < core::kProductCount; ++product) {
      const StagingFolders folders = OwnStagingFolders(community, product);
      if (folders.linked && std::find(places.begin(), places.end(), folders.home) == places.end()) {
        places.push_back(folders.home);
      }
    }
    for (const std::string& place : places) {
      RecoverOwnFolders(community, place, kStagingPrefix);
      RecoverOwnFolders(community, place, kDeletingPrefix);
    }
  }
  DeleteOlderVersionsArchives();
  DeleteErrorFilesOfEndedCopies();
}

}  // namespace packages
