#include "packages/recovery.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "packages/commands.h"
#include "packages/legacy.h"
#include "packages/own_folders.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"

namespace packages {

namespace {

// Puts back or deletes the folders named `prefix` that ended runs left in `place`.
void RecoverOwnFolders(const std::string& community, const std::string& place, const char* prefix) {
  const bool setAside = std::string(prefix) == kPreviousPrefix;
  const bool cleanUp = std::string(prefix) == kDeletingPrefix;
  ForEachLeftover(place, prefix, [&](int product, uint32_t process, const std::string& path) {
    core::LogWarning(
        "recovery", std::string(cleanUp ? "a clean-up" : "an install") + " cut short left " + path +
                        (setAside ? ": putting back what it set aside" : ": deleting it"));
    if (setAside) {
      PutBackSetAside(community, product, process, path);
    } else {
      DeleteTree(path);
    }
  });
}

}  // namespace

void RecoverInterruptedInstalls() {
  const std::string community = core::CurrentCommunity();
  if (!community.empty()) {
    // Before the staging folders go: nothing of an in-place swap's is in them, but its
    // roll-back must come first all the same, as a swap's does.
    ForgetPendingRollBacks();
    ForEachLeftover(community, kInPlacePrefix,
                    [&](int product, uint32_t, const std::string& folder) {
                      RecoverInPlaceSwap(community, product, folder);
                    });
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
  // What older versions' killed runs left, and the error files of ended copies.
  DeleteOlderVersionsArchives();
  DeleteErrorFilesOfEndedCopies();
}

}  // namespace packages
