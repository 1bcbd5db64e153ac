// The phases around a swap, whichever kind (the whole staged package, or an update in
// place): the simulator guard again (the staging took a while), the swap, the installed
// files' index, the journals an earlier swap left unreadable, and an older version's media
// backup merged back.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "packages/outcome.h"
#include "packages/own_folders.h"
#include "packages/tree_check.h"

namespace packages {

// The phases after a staging folder holds the new package (its files as checked), around
// its swap (SwapIn); the staged files are flushed to the disk first.
InstallOutcome SwapStagedInstall(int product, const std::string& community,
                                 const StagingFolders& folders, bool previousKept,
                                 const std::vector<CheckedFile>& checked);
// The same phases around a swap of another kind (in place).
InstallOutcome FinishSwap(int product, const std::string& community, bool previousKept,
                          const std::vector<CheckedFile>& checked,
                          const std::function<InstallOutcome()>& swap);

}  // namespace packages
