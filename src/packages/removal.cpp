/*
 * Removes a product. Remove first checks that the simulator is closed and takes the product's
 * lock. It then runs the recovery of interrupted installs and refuses while a roll-back is
 * pending. Only after that does it forget the installed index and delete the paused download and
 * the package folders. RemoveProduct logs a success and turns the outcome into the user's text
 * through ReportOutcome, and RemovePackageFolder runs the removal command with a limit of sixty
 * seconds.
 */
#include "packages/removal.h"

#include "core/log.h"
#include "core/state.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/installed_index.h"
#include "packages/outcome.h"
#include "packages/own_folders.h"
#include "packages/paused.h"
#include "packages/preflight.h"
#include "packages/product_lock.h"
#include "packages/recovery.h"
#include "packages/swap_in_place.h"
#include "platform/fs.h"

namespace packages {

namespace {

constexpr uint32_t kRemoveLimitMs = 60000;

InstallOutcome Remove(int product) {
  if (InstallOutcome closed = CheckSimulatorClosed(); !closed.ok()) return closed;
  const ProductLock lock(product);
  if (lock.heldElsewhere()) return Failed(InstallFailure::kAnotherCopyInstalling);
  if (!lock.result()) {
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity);
    outcome.fileError = lock.result().error();
    return outcome;
  }
  // The recovery runs while the lock is held, so a killed run's staging or set-aside folders are
  // put back or deleted before the package folder itself goes.
  RecoverInterruptedInstalls();
  if (InstallOutcome pending = RefusedWhileRollBackPending(product); !pending.ok()) {
    return pending;
  }
  ForgetInstalledIndex(product);
  const std::string community = core::CurrentCommunity();
  DeleteTree(PausedFolder(OwnStagingFolders(community, product), product));
  // A linked package goes as a link: what it points to is the user's, not ours.
  const auto remove = [&](const std::string& folder) {
    const std::string path = community + "\\" + folder;
    if (platform::IsLink(path)) return platform::RemoveLink(path) ? 0 : 1;
    return RemovePackageFolder(folder);
  };
  const int rc = remove(kProducts[product].packageFolder);
  if (HasExtraPackageFolders(product)) {
    for (const char* extra : kExtraPackageFolders) remove(extra);
  }
  // Exit codes 0 and 1 both go on to the check below, which decides by whether the product still
  // shows as installed. Any other code, such as -1 or -2, fails at once with the code kept in the
  // outcome.
  if (rc != 0 && rc != 1) {
    InstallOutcome outcome = Failed(InstallFailure::kRemoveCommandFailed);
    outcome.code = rc;
    return outcome;
  }
  if (IsProductInstalled(product)) return Failed(InstallFailure::kFolderStillExists);
  return InstallOutcome();
}

}  // namespace

int RemovePackageFolder(const std::string& folderName) {
  return RunCommand(RemoveItemCommand(core::CurrentCommunity() + "\\" + folderName),
                    kRemoveLimitMs);
}

std::string RemoveProduct(int product) {
  const InstallOutcome outcome = Remove(product);
  const std::string area = std::string("remove ") + kProducts[product].key;
  if (outcome.ok()) core::LogInfo(area, "removed");
  return ReportOutcome(area, outcome);
}

}  // namespace packages
