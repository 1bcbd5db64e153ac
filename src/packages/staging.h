// The staged install in the Community folder: the program's own folders there, the
// extraction into a staging folder and its verification, the swap by renames, and the
// recovery of whatever a killed install or removal left.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packages/legacy.h"
#include "packages/outcome.h"
#include "packages/product_lock.h"
#include "packages/tree_check.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

// This process's staging and set-aside folders for a product: dot-folders, which the
// simulator does not load, on the package's own volume, so that moving in and out is a
// rename. Named by product and process, so a run can tell its own from a killed one's.
// A package folder that is the user's link (packages kept on another drive) stays a link:
// the new version is staged beside the folder the link leads to and swapped there.
struct StagingFolders {
  std::string staging;   // "<home>\.orvane_staging_<product>_<process>"
  std::string previous;  // "<community>\.orvane_previous_<product>_<process>"
  // Where the package's real folder is: the Community folder, or the folder that holds the
  // link's target, with that target's name (it may differ from the package's).
  std::string home;
  std::string homeName;
  bool linked = false;
  // The old version set aside at home; for a linked package its own folder there, since
  // only the link itself sits in `previous`.
  std::string previousAtHome;
};
StagingFolders OwnStagingFolders(const std::string& community, int product);

// "<home>\.orvane_paused_<key>": a paused download's marker, which outlives the program, and
// for an update by ranges the members it had written whole, which the Resume takes instead
// of fetching them again. Only the product's installs and its removal touch it (under the
// product's lock); the recovery leaves it.
std::string PausedFolder(const StagingFolders& folders, int product);
bool IsDownloadPaused(int product);

// "<prefix><product>_<process>": the program's own folder and file names.
std::string OwnFolderName(const char* prefix, int product, uint32_t process);

// Waits until no clean-up of the product's previous swap is at work here.
void WaitForCleanUpsOf(int product);

// Deletes a folder that a completed swap replaced (`place` holds it): before returning, or
// in the background (DeleteReplacedInBackground) once it bears a name the recovery only
// deletes.
void DiscardSetAside(int product, const std::string& place, const std::string& setAside);

// Calls `recover` for each folder named `prefix` in `place` that a run which has ended left
// (its product, its process, its path), holding the product's RecoveryLock meanwhile; a
// folder whose lock another copy holds is left to it.
void ForEachLeftover(
    const std::string& place, const char* prefix,
    const std::function<void(int product, uint32_t process, const std::string& path)>& recover);

// Splits "<prefix><product>_<process>" (the program's own folder and file names) into its
// numbers; false for any other name.
bool ParseOwnFolderName(const std::string& name, const char* prefix, int* product,
                        uint32_t* process);

// Deletes a folder tree; a link in its place goes as a link.
void DeleteTree(const std::string& path);

// Extracts the archive into a new, empty staging folder and checks that it holds exactly
// the members that are not excluded, each of its size and checksum; `checked` gets the
// files as they were found.
InstallOutcome StageArchive(const std::string& archive, const std::string& staging,
                            const std::vector<ZipEntry>& members,
                            const std::vector<std::string>& exclusions, bool previousKept,
                            std::vector<CheckedFile>* checked);

// Swaps the staged package in: the old package (and the product's extra folders) set
// aside, the user's custom media moved into the new one, the new one moved into place, the
// old one deleted (see DeleteReplacedInBackground). Any failure puts everything back as it
// was. A clean-up of the product's previous swap still at work here is waited for first.
InstallOutcome SwapIn(int product, const std::string& community, const StagingFolders& folders);

// The phases after a staging folder holds the new package (its files as checked): the
// simulator guard again (the staging took a while), the swap, the installed files' index,
// and an older version's media backup merged back.
InstallOutcome SwapStagedInstall(int product, const std::string& community,
                                 const StagingFolders& folders, bool previousKept,
                                 const std::vector<CheckedFile>& checked);
// The same phases around a swap of another kind (in place).
InstallOutcome FinishSwap(int product, const std::string& community, bool previousKept,
                          const std::vector<CheckedFile>& checked,
                          const std::function<InstallOutcome()>& swap);

// From now on a swap's replaced version is deleted after the install has ended, on a
// thread of its own, so nobody waits for it: it is renamed first to a name that the
// recovery only ever deletes, and a kill meanwhile leaves the rest to the next start. The
// program turns this on; without it the swap deletes before it returns.
void DeleteReplacedInBackground(bool inBackground = true);

// Waits until the deletions in the background have ended (the program's last step).
void WaitForCleanUps();

// Finishes or rolls back what an install or removal that was killed left in the Community
// folder: a package folder set aside comes back when no new one took its place, staging
// and set-aside folders and unfinished clean-ups of ended runs go, and temporary archives
// of ended runs are deleted.
// A custom media backup folder is left alone. Safe to call at any time.
void RecoverInterruptedInstalls();

}  // namespace packages
