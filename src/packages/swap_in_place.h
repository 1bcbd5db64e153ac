// An update that changes a few files of a large package, swapped in place: only the new
// files are staged, then moved over the installed ones under a journal. A kill at any
// moment leaves the old version (the next start's recovery puts back what the journal names)
// or the new one (a committed journal: the recovery deletes what was replaced). The file
// work is in proportion to the change, not to the package.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packages/outcome.h"
#include "packages/range_plan.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

// Whether updates by ranges are swapped in place where they can be (the default); off, they
// stage the whole package as a first install does (tests of that swap).
void SwapUpdatesInPlace(bool inPlace);
bool SwapsInPlace();

// Tests: the next swap in place stops after this many of its steps (file and folder moves,
// the commit) as a kill would stop it, leaving the rest to the recovery; -1: never.
void StopSwapInPlaceAfter(int steps);

// What the update does to the installed package, by member path ("<package>/<path>").
struct InPlaceChange {
  std::vector<std::pair<std::string, bool>> put;  // staged files; true: the package lacks it
  std::vector<std::string> removed;               // installed files the new version lacks
  std::vector<std::string> newFolders;            // folders only the new version has
  std::vector<std::string> oldFolders;            // folders only the installed version has
};

// What an update by ranges changes in the installed package (`listed`, by member path),
// where it can be swapped in place: a package folder of plain files and folders, none where
// the new version has the other kind, and no new file among the custom media. `written` are
// the members the install writes, `requests` what it fetches. nullopt: the whole staging
// folder instead.
std::optional<InPlaceChange> InPlaceChangeOf(
    int product, const std::map<std::string, platform::FolderEntry>& listed,
    const std::vector<ZipEntry>& entries, const std::vector<const ZipEntry*>& written,
    const std::vector<RangeRequest>& requests, const std::vector<std::string>& exclusions);

// Moves the staged files (below `staging`, by member path) into the Community folder and the
// replaced and removed ones aside, journalled in "<community>\.orvane\inplace_<p>_<process>".
// The staged files are flushed to the disk first. On a failure everything is put back; the
// outcome says the previous version stays only when every old file is back, else
// kRollBackPending names the file that waits (its old copy kept for the recovery).
InstallOutcome SwapInPlace(int product, const std::string& community, const std::string& staging,
                           const InPlaceChange& change);

// The recovery of the in-place swap that an ended run left in `folder`: rolled back unless
// committed, then the folder deleted. A leftover it can't trust is left as it is; a
// roll-back that can't finish keeps its folder and journal for the next recovery.
void RecoverInPlaceSwap(const std::string& community, int product, const std::string& folder);

// Before a recovery pass: what it finds is what waits. An install at work (whose folders
// are left to it) says for itself how its own roll-back ended.
void ForgetPendingRollBacks();

// A leftover of the product's that the recovery can't take up yet (in use): installs and
// removals of the product are refused, naming it, until a recovery pass can.
void NoteLeftoverInUse(int product, const std::string& path);

// Refuses (kRollBackPending, naming the file) while the product's last recovery could not
// put back every old file: its package is mixed, so nothing goes over it or removes it.
InstallOutcome RefusedWhileRollBackPending(int product);

// For an install: the same, and once for a swap whose journal can't be read
// (kSwapRecordUnreadable, naming its folder): the journal is then set apart as seen and the
// index forgotten, so that the next install reads every installed file and repairs it.
InstallOutcome RefusedOverAnUnreadableJournal(int product);

// An install made the product's package whole: the swap folders kept for their unreadable
// journals go.
void ForgetUnreadableJournals(const std::string& community, int product);

}  // namespace packages
