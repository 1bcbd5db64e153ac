#include "packages/staging.h"

#include <chrono>
#include <set>

#include "core/glider_layout.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/exclusions.h"
#include "packages/tree_check.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace packages {

namespace {

constexpr uint32_t kExtractLimitMs = 600000;
// In a set-aside folder in the Community folder: where a linked package's home is, for the
// recovery, as long as the link may lead nowhere.
const char* const kHomeNote = ".orvane_home";

// The main glider's custom media folders, relative to its package folder.
const char* const kMediaFolders[] = {core::glider::kSoundCustomMedia,
                                     core::glider::kWaveCustomMedia};

// The main glider's custom media still in a staged new version goes back into the old one
// set aside; false when some of it could not (it stays in the staging folder).
bool MediaBack(const std::string& staged, const std::string& aside) {
  if (platform::IsLink(aside)) return true;
  bool back = true;
  for (const char* media : kMediaFolders) {
    const std::string moved = staged + "\\" + media;
    const std::string home = aside + "\\" + media;
    if (platform::PathExists(moved) && !platform::PathExists(home)) {
      platform::CreateDirectories(core::ParentFolder(home));
      back = platform::RenamePath(moved, home).ok() && back;
    }
  }
  return back;
}

// A set-aside folder's content goes back when nothing took its place; the main glider's
// custom media still in the staging folder goes back into it first. The note that names a
// linked package's home stays for the caller. False when something that should go back
// could not: it stays set aside (a package without its user's media is not put back).
bool RestoreSetAside(const std::string& community, const std::string& previous,
                     const std::string& staging) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(previous, &entries)) return !platform::PathExists(previous);
  bool back = true;
  const std::string glider = kProducts[static_cast<int>(Product::kCalyra)].packageFolder;
  for (const platform::FolderEntry& entry : entries) {
    const std::string live = community + "\\" + entry.name;
    const std::string aside = previous + "\\" + entry.name;
    if (entry.name == kHomeNote || platform::PathExists(live) || platform::IsLink(live)) continue;
    if (entry.name == glider && !MediaBack(staging + "\\" + entry.name, aside)) {
      back = false;
      continue;
    }
    back = platform::RenamePath(aside, live).ok() && back;
  }
  return back;
}

// A linked package's old version goes back to where the link leads, unless a new one took
// its place, and our folders beside it go. False when it could not go back.
bool RestoreAtHome(int product, const StagingFolders& folders) {
  const std::string aside = folders.previousAtHome + "\\" + folders.homeName;
  const std::string live = folders.home + "\\" + folders.homeName;
  if (!platform::PathExists(aside) || platform::PathExists(live)) return true;
  if (IsMainGlider(product) &&
      !MediaBack(folders.staging + "\\" + kProducts[product].packageFolder, aside)) {
    return false;
  }
  return platform::RenamePath(aside, live).ok();
}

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
  folders.staging = OwnPlace(folders.home) + "\\" + OwnFolderName(kStagingPrefix, product, process);
  folders.previous = previous;
  folders.previousAtHome =
      OwnPlace(folders.home) + "\\" + OwnFolderName(kPreviousPrefix, product, process);
  return folders;
}

}  // namespace

std::string NotedHome(const std::string& previous) {
  return FoldersOfHomeNote(previous, 0, 0).home;
}

bool PutBackSetAside(const std::string& community, int product, uint32_t process,
                     const std::string& previous) {
  const StagingFolders linked = FoldersOfHomeNote(previous, product, process);
  if (linked.linked && !RestoreAtHome(product, linked)) return false;
  if (!RestoreSetAside(
          community, previous,
          OwnPlace(community) + "\\" + OwnFolderName(kStagingPrefix, product, process))) {
    return false;
  }
  // Its staging folder goes with the others, beside the target the link leads to again.
  if (linked.linked) DeleteSetAside(linked.previousAtHome);
  DeleteSetAside(previous);
  return true;
}

InstallOutcome StageArchive(const std::string& archive, const std::string& staging,
                            const std::vector<ZipEntry>& members,
                            const std::vector<std::string>& exclusions, bool previousKept,
                            std::vector<CheckedFile>* checked) {
  DeleteTree(staging);
  if (const platform::FileResult made = MakeOwnFolder(staging); !made) {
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
  if (platform::FileResult made = MakeOwnFolder(staging); !made) return made;
  for (const std::string& folder : folders) {
    if (platform::FileResult made = platform::CreateDirectories(folder); !made) return made;
  }
  auto reported = std::chrono::steady_clock::now();
  for (size_t done = 0; done < reuse.size(); ++done) {
    if (const auto now = std::chrono::steady_clock::now();
        phase && now - reported >= std::chrono::milliseconds(500)) {
      reported = now;
      phase({core::InstallState::kReusing, "Reusing installed files\u2026 " +
                                               core::GroupedCount(done) + " of " +
                                               core::GroupedCount(reuse.size())});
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
    if (const platform::FileResult made = MakeOwnFolder(previous); !made) {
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
    DiscardSetAside(product, folders.previousAtHome);
  }
  DiscardSetAside(product, folders.previous);
  return InstallOutcome();
}

}  // namespace packages
