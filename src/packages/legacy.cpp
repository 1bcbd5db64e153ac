#include "packages/legacy.h"

#include <vector>

#include "core/glider_layout.h"
#include "packages/catalog.h"
#include "packages/own_folders.h"
#include "packages/tree_check.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace packages {

namespace {

// Versions before the resumable download kept the archive at "orvane_install_<product>.zip"
// and then "orvane_install_<product>_<process>_<n>.zip" in the temporary folder; a killed
// one left it there.
const char* const kOlderArchivePrefix = "orvane_install_";

// The main glider's custom media folders, relative to its package folder, and their names
// in an older version's backup folder.
const char* const kMediaFolders[] = {core::glider::kSoundCustomMedia,
                                     core::glider::kWaveCustomMedia};
const char* const kBackupParts[] = {"snd", "wav"};

}  // namespace

InstallOutcome MergeLeftoverMediaBackup(const std::string& community) {
  const std::string backup = community + kCustomMediaBackup;
  if (!platform::PathExists(backup)) return InstallOutcome();
  const std::string package =
      community + "\\" + kProducts[static_cast<int>(Product::kCalyra)].packageFolder;
  bool restored = true;
  bool kept = false;
  for (size_t i = 0; i < 2; ++i) {
    const std::string saved = backup + "\\" + kBackupParts[i];
    if (!platform::PathExists(saved)) continue;
    const BackupMerge merge = MergeBackupInto(saved, package + "\\" + kMediaFolders[i]);
    restored = restored && merge.complete;
    kept = kept || merge.anyKept;
  }
  if (!restored || kept) {
    // Nothing of it is deleted: it holds what is not in place.
    InstallOutcome outcome =
        Failed(restored ? InstallFailure::kBackupCopiesKept : InstallFailure::kBackupNotRestored);
    outcome.path = backup;
    return outcome;
  }
  DeleteTree(backup);
  return InstallOutcome();
}

void DeleteOlderVersionsArchives() {
  const std::string temp = platform::TempFolder();
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(temp, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    int product = 0;
    uint32_t process = 0;
    const size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || entry.name.substr(dot) != ".zip") continue;
    // The oldest name has the product alone: "orvane_install_1.zip".
    const bool productOnly = entry.name.size() == std::string(kOlderArchivePrefix).size() + 5 &&
                             ParseOwnFolderName(entry.name.substr(0, dot) + "_0",
                                                kOlderArchivePrefix, &product, &process);
    const std::string stem = entry.name.substr(0, entry.name.rfind('_', dot));
    if (!productOnly &&
        (!ParseOwnFolderName(stem, kOlderArchivePrefix, &product, &process) ||
         process == platform::CurrentProcessId() || platform::IsProcessAlive(process))) {
      continue;
    }
    platform::DeleteFileAt(temp + entry.name);
  }
}

}  // namespace packages
