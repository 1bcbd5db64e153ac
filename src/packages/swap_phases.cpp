/*
 * Runs the steps that follow a staged or in-place update. The staged files are flushed first.
 * FinishSwap then checks again that the simulator is closed and runs the given swap. Only after
 * the swap succeeds does it write the installed index, drop the journals kept as unreadable and,
 * when IsMainGlider holds, merge a leftover media backup back in.
 */
#include "packages/swap_phases.h"

#include "core/log.h"
#include "packages/catalog.h"
#include "packages/installed_index.h"
#include "packages/legacy.h"
#include "packages/preflight.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "platform/fs.h"

namespace packages {

InstallOutcome SwapStagedInstall(int product, const std::string& community,
                                 const StagingFolders& folders, bool previousKept,
                                 const std::vector<CheckedFile>& checked) {
  // The new version's bytes reach the disk before it takes the old one's place: after a
  // power cut the package never holds zeros where the index vouches for a file.
  std::vector<std::string> staged;
  // Each checked member's name is appended to the staging folder to give the paths the flush
  // reads.
  for (const CheckedFile& file : checked) staged.push_back(folders.staging + "\\" + file.name);
  // A failed flush is only logged as a warning, and the swap still goes ahead.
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
  // A failed guard or a failed swap returns here, before the index is written, so the index never
  // vouches for a version that did not land.
  if (InstallOutcome closed = CheckSimulatorClosed(previousKept); !closed.ok()) return closed;
  if (InstallOutcome swapped = swap(); !swapped.ok()) return swapped;
  WriteInstalledIndex(product, checked);
  // This runs only after the swap and the index write, once the package is whole again.
  ForgetUnreadableJournals(community, product);
  core::LogInfo(InstallLogArea(product), previousKept
                                             ? "in place of the previous version, which is deleted"
                                             : "in place in the Community folder");
  return IsMainGlider(product) ? MergeLeftoverMediaBackup(community) : InstallOutcome();
}

}  // namespace packages
