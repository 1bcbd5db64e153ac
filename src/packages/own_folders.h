// The program's own folders in the Community folder: their names, the walk over those that
// ended runs left, the deletion of a folder tree, and the deletion of a replaced version in
// the background, counted so that the program waits for it before it exits.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs.h"

namespace packages {

// The one folder beside the packages that holds everything of the program's own (locks,
// indexes, journals, staging and set-aside folders, paused downloads): a dot-folder, which
// the simulator does not load, hidden on Windows too. It goes when nothing is left in it.
inline constexpr const char* kOwnPlaceName = ".orvane";

// Its folders, named "<prefix><product>_<process>" so that a run can tell its own from a
// killed one's.
inline constexpr const char* kStagingPrefix = "staging_";
inline constexpr const char* kPreviousPrefix = "previous_";
// A replaced version on its way out: never put back, only deleted.
inline constexpr const char* kDeletingPrefix = "deleting_";
// An update swapped in place: its journal and the files it replaced.
inline constexpr const char* kInPlacePrefix = "inplace_";

// "<folder>\.orvane": the program's own place beside the packages in `folder` (the
// Community folder, or the folder that holds a linked package's target).
std::string OwnPlace(const std::string& folder);

// Makes the own place (`place` is its path) when missing, hidden.
platform::FileResult MakeOwnPlace(const std::string& place);

// Makes a folder in an own place (`path` is "<place>\<name>"), the place first.
platform::FileResult MakeOwnFolder(const std::string& path);

// Removes the own place of `folder` when nothing is left in it.
void RemoveOwnPlaceIfEmpty(const std::string& folder);

// "<prefix><product>_<process>": the program's own folder and file names.
std::string OwnFolderName(const char* prefix, int product, uint32_t process);

// Splits "<prefix><product>_<process>" (the program's own folder and file names) into its
// numbers; false for any other name.
bool ParseOwnFolderName(const std::string& name, const char* prefix, int* product,
                        uint32_t* process);

// This process's staging and set-aside folders for a product, on the package's own volume,
// so that moving in and out is a rename.
// A package folder that is the user's link (packages kept on another drive) stays a link:
// the new version is staged beside the folder the link leads to and swapped there.
struct StagingFolders {
  std::string staging;   // "<home>\.orvane\staging_<product>_<process>"
  std::string previous;  // "<community>\.orvane\previous_<product>_<process>"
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

// Calls `recover` for each folder named `prefix` in `place` that a run which has ended left
// (its product, its process, its path), holding the product's RecoveryLock meanwhile; a
// folder whose lock another copy holds is left to it.
void ForEachLeftover(
    const std::string& place, const char* prefix,
    const std::function<void(int product, uint32_t process, const std::string& path)>& recover);

// Deletes a folder tree; a link in its place goes as a link.
void DeleteTree(const std::string& path);

// Deletes an install's staging folder as it ends, and the own place beside a linked
// package's target once that is empty. A swap that could not put everything back keeps its
// set-aside folder for the recovery, and the staging folder with it: the user's media may
// still be in there.
void DeleteStagingAfter(const StagingFolders& folders);

// Deletes what is left in a set-aside folder, then the folder.
void DeleteSetAside(const std::string& previous);

// Deletes a folder that a completed swap replaced (an own place holds it): before returning,
// or in the background (DeleteReplacedInBackground) once it bears a name the recovery only
// deletes.
void DiscardSetAside(int product, const std::string& setAside);

// Waits until no clean-up of the product's previous swap is at work here.
void WaitForCleanUpsOf(int product);

// From now on a swap's replaced version is deleted after the install has ended, on a
// thread of its own, so nobody waits for it: it is renamed first to a name that the
// recovery only ever deletes, and a kill meanwhile leaves the rest to the next start. The
// program turns this on; without it the swap deletes before it returns.
void DeleteReplacedInBackground(bool inBackground = true);

// Waits until the deletions in the background have ended (the program's last step).
void WaitForCleanUps();

}  // namespace packages
