#include "packages/recovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/legacy.h"
#include "packages/own_folders.h"
#include "packages/product_lock.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "platform/fs.h"

namespace packages {

namespace {

// Before the program's files moved into one folder, each stood beside the packages under its
// name there with this prefix.
constexpr const char* kOldPrefix = ".orvane_";

// In the order they move: a set-aside folder last, once what its recovery needs (the custom
// media in its staging folder) is beside it.
const char* const kOldFolderPrefixes[] = {kStagingPrefix, kDeletingPrefix, kInPlacePrefix,
                                          kPreviousPrefix};

std::string OldName(const std::string& name) { return kOldPrefix + name; }

// The old names of a product's files, in the order they move (its lock not among them).
bool IsOldNameOf(const std::string& name, int product, int* order) {
  if (name.compare(0, std::strlen(kOldPrefix), kOldPrefix) != 0) return false;
  const std::string rest = name.substr(std::strlen(kOldPrefix));
  const std::string key = kProducts[product].key;
  if (rest == "paused_" + key || rest == "index_" + key + ".json") {
    *order = 0;
    return true;
  }
  for (int kind = 0; kind < static_cast<int>(std::size(kOldFolderPrefixes)); ++kind) {
    int owner = 0;
    uint32_t process = 0;
    if (ParseOwnFolderName(rest, kOldFolderPrefixes[kind], &owner, &process) && owner == product) {
      *order = 1 + kind;
      return true;
    }
  }
  return false;
}

// Moves what an older version left of a product's under its old names in `place` into the
// own place there, and stops at the first that can't move; returns that one's path, or ""
// when all moved.
std::string MoveOldNamesOf(int product, const std::string& place) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(place, &entries)) return "";
  std::vector<std::pair<int, std::string>> old;
  for (const platform::FolderEntry& entry : entries) {
    int order = 0;
    if (IsOldNameOf(entry.name, product, &order)) old.emplace_back(order, entry.name);
  }
  if (old.empty()) return "";
  std::sort(old.begin(), old.end());
  if (const platform::FileResult made = MakeOwnPlace(OwnPlace(place)); !made) {
    return place + "\\" + old.front().second;
  }
  for (const auto& [order, name] : old) {
    const std::string from = place + "\\" + name;
    const std::string to = OwnPlace(place) + "\\" + name.substr(std::strlen(kOldPrefix));
    platform::FileResult moved = platform::RenamePath(from, to);
    // Where both are, the one in the own place is the newer (an index, a paused download).
    if (!moved && order == 0 && platform::PathExists(to)) {
      DeleteTree(from);
      moved = platform::FileResult();
    }
    if (!moved) {
      core::LogWarning("recovery", "an older version's " + platform::NativePath(from) +
                                       " could not be moved to " + platform::NativePath(to) + " (" +
                                       platform::FileErrorName(moved.error()) +
                                       "): the next start tries again");
      return from;
    }
    core::LogInfo("recovery", "an older version's " + platform::NativePath(from) + " moved to " +
                                  platform::NativePath(to));
  }
  return "";
}

using Products = std::array<bool, core::kProductCount>;

// What older versions kept beside the packages moves into the own place, product by product
// under its old lock (an older copy at work holds it: its files stay), which then goes.
// Returns the products whose move stopped halfway: none of their leftovers is recovered
// until all are together (a set-aside folder needs the custom media in its staging
// folder), and their installs are refused meanwhile.
Products MoveOldNamesIn(const std::string& community) {
  Products stuck{};
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(community, &entries)) return stuck;
  for (int product = 0; product < core::kProductCount; ++product) {
    const std::string lockName = OldName(std::string("lock_") + kProducts[product].key);
    bool any = false;
    std::vector<std::string> homes = {community};
    for (const platform::FolderEntry& entry : entries) {
      int order = 0;
      if (entry.name == lockName) any = true;
      if (!IsOldNameOf(entry.name, product, &order)) continue;
      any = true;
      // A killed swap of a linked package left its staging folder beside the link's target.
      if (const std::string home = NotedHome(community + "\\" + entry.name); !home.empty()) {
        homes.push_back(home);
      }
    }
    if (!any) continue;
    const StagingFolders folders = OwnStagingFolders(community, product);
    if (folders.linked) homes.push_back(folders.home);
    platform::FileLock old;
    if (!old.TryLock(community + "\\" + lockName)) continue;
    // The community last: its set-aside folder waits for the staging folder at its home.
    std::reverse(homes.begin(), homes.end());
    for (const std::string& home : homes) {
      if (const std::string left = MoveOldNamesOf(product, home); !left.empty()) {
        stuck[static_cast<size_t>(product)] = true;
        NoteLeftoverInUse(product, left);
        break;
      }
    }
    old.ReleaseDeleting();
  }
  return stuck;
}

// Puts back or deletes the folders named `prefix` that ended runs left in `place`.
void RecoverOwnFolders(const std::string& community, const std::string& place, const char* prefix,
                       Products& stuck) {
  const bool setAside = std::string(prefix) == kPreviousPrefix;
  const bool cleanUp = std::string(prefix) == kDeletingPrefix;
  ForEachLeftover(place, prefix, [&](int product, uint32_t process, const std::string& path) {
    if (stuck[static_cast<size_t>(product)]) return;
    core::LogWarning(
        "recovery", std::string(cleanUp ? "a clean-up" : "an install") + " cut short left " + path +
                        (setAside ? ": putting back what it set aside" : ": deleting it"));
    if (setAside) {
      if (!PutBackSetAside(community, product, process, path)) {
        core::LogWarning("recovery", "not all of " + path +
                                         " could go back: it stays, with its "
                                         "staging folder, for the next start");
        stuck[static_cast<size_t>(product)] = true;
        NoteLeftoverInUse(product, path);
      }
    } else {
      DeleteTree(path);
    }
  });
}

}  // namespace

void RecoverInterruptedInstalls() {
  const std::string community = core::CurrentCommunity();
  if (!community.empty()) {
    ForgetPendingRollBacks();
    Products stuck = MoveOldNamesIn(community);
    // Before the staging folders go: nothing of an in-place swap's is in them, but its
    // roll-back must come first all the same, as a swap's does.
    const std::string own = OwnPlace(community);
    ForEachLeftover(own, kInPlacePrefix, [&](int product, uint32_t, const std::string& folder) {
      if (!stuck[static_cast<size_t>(product)]) {
        RecoverInPlaceSwap(community, product, folder);
      }
    });
    // Set-aside folders first: they may want the media still in their staging folder, and
    // they give a linked package its link back, beside whose target staging folders may be.
    RecoverOwnFolders(community, own, kPreviousPrefix, stuck);
    std::vector<std::string> places = {community};
    for (int product = 0; product < core::kProductCount; ++product) {
      const StagingFolders folders = OwnStagingFolders(community, product);
      if (folders.linked && std::find(places.begin(), places.end(), folders.home) == places.end()) {
        places.push_back(folders.home);
      }
    }
    for (const std::string& place : places) {
      RecoverOwnFolders(community, OwnPlace(place), kStagingPrefix, stuck);
      RecoverOwnFolders(community, OwnPlace(place), kDeletingPrefix, stuck);
    }
    // A killed copy's lock file: its holder, gone, can't delete it.
    for (int product = 0; product < core::kProductCount; ++product) {
      if (platform::PathExists(ProductLockPath(product))) {
        const RecoveryLock taken(product);  // let go at once, and its file with it
      }
    }
    for (const std::string& place : places) RemoveOwnPlaceIfEmpty(place);
  }
  // What older versions' killed runs left, and the error files of ended copies.
  DeleteOlderVersionsArchives();
  DeleteErrorFilesOfEndedCopies();
}

}  // namespace packages
