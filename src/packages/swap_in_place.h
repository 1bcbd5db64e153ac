// An update that changes a few files of a large package, swapped in place: only the new
// files are staged, then moved over the installed ones under a journal. A kill at any
// moment leaves the old version (the next start's recovery puts back what the journal names)
// or the new one (a committed journal: the recovery deletes what was replaced). The file
// work is in proportion to the change, not to the package.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "packages/outcome.h"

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

// Moves the staged files (below `staging`, by member path) into the Community folder and the
// replaced and removed ones aside, journalled in "<community>\.orvane_inplace_<p>_<process>".
// On a failure everything is put back; the outcome then says the previous version stays.
InstallOutcome SwapInPlace(int product, const std::string& community, const std::string& staging,
                           const InPlaceChange& change);

// The recovery of in-place swaps that ended runs left: rolled back unless committed, then
// their folders deleted.
void RecoverInPlaceSwaps(const std::string& community);

}  // namespace packages
