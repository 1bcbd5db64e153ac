/*
 * Checks that a file the user handed in is a ZIP whose members all lie in one product's package
 * folder, then installs it under the same guards as a downloaded archive. IdentifyArchive names
 * that product or gives the refusal text. InstallFromLocalArchive then checks the Community
 * folder, the simulator and that identity, takes the product's lock, recovers interrupted installs
 * and refuses over an unreadable journal before calling InstallArchive. When the file lies in a
 * folder the install replaces, a temporary copy is installed instead and the file is put back
 * afterwards.
 */
#include "packages/local_archive.h"

#include <vector>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/install.h"
#include "packages/outcome.h"
#include "packages/preflight.h"
#include "packages/product_lock.h"
#include "packages/recovery.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace packages {

namespace {

// True when `path` lies somewhere below `folder`.
bool IsBelow(const std::string& path, const std::string& folder) {
  // Starts at the path's parent, so a path equal to `folder` is not below it, and stops when a
  // folder is its own parent or the parent is empty. Example: "C:\c\pkg\x\a.zip" against
  // "C:\c\pkg" tests "C:\c\pkg\x", then "C:\c\pkg", and is true.
  for (std::string at = core::ParentFolder(path); !at.empty(); at = core::ParentFolder(at)) {
    if (platform::SamePath(at, folder)) return true;
    if (core::ParentFolder(at) == at) break;
  }
  return false;
}

// The folders an install of the product replaces.
bool InReplacedFolder(int product, const std::string& path) {
  // The product's package folder counts, and so does each extra package folder, but only for a
  // product that has them.
  const std::string community = core::CurrentCommunity();
  if (IsBelow(path, community + "\\" + kProducts[product].packageFolder)) return true;
  if (!HasExtraPackageFolders(product)) return false;
  for (const char* extra : kExtraPackageFolders) {
    if (IsBelow(path, community + "\\" + extra)) return true;
  }
  return false;
}

}  // namespace

ArchiveIdentity IdentifyArchive(const std::string& archivePath) {
  ArchiveIdentity identity;
  // A folder at the path is refused the same way as a missing file.
  if (!platform::PathExists(archivePath) || platform::IsDirectory(archivePath)) {
    identity.refusal = "The dropped file can't be found. Nothing was changed.";
    return identity;
  }
  std::vector<ZipEntry> entries;
  std::string error;
  // An archive whose directory reads but lists no members is treated like an unreadable one.
  if (!ReadZipDirectory(archivePath, &entries, &error) || entries.empty()) {
    // A ZIP's own start: the file is one, cut or damaged, not some other kind of file.
    std::string start;
    uint64_t size = 0;
    // Only the first two bytes are read: "PK" with no readable directory gets the damaged text,
    // anything else the not-a-product text.
    const bool zip = platform::ReadFileRange(archivePath, 0, 2, &start, &size) && start == "PK";
    identity.refusal = zip ? "The archive is damaged or incomplete. Nothing was changed."
                           : kNotAProductArchiveText;
    return identity;
  }
  const std::string& first = entries.front().name;
  // A first member with no '/' is taken whole as its top folder, and then matches no product.
  std::string folder = first.substr(0, first.find('/'));
  int product = -1;
  for (int p = 0; p < core::kProductCount; ++p) {
    if (folder == kProducts[p].packageFolder) product = p;
  }
  // Any member may be the product's: one repacked with a readme beside its folder is told
  // apart from an archive of something else.
  std::string other;
  for (const ZipEntry& entry : entries) {
    const std::string top = entry.name.substr(0, entry.name.find('/'));
    bool known = false;
    for (int p = 0; p < core::kProductCount; ++p) {
      if (top == kProducts[p].packageFolder) {
        known = true;
        if (product < 0) product = p;
      }
    }
    // `other` keeps only the first top folder that is unknown or isn't the chosen product's.
    // Example: members "readme.txt" then "<package>/a" set the product from the second member and
    // keep "readme.txt" as `other`, so the archive is refused by name instead of as no product.
    if (product >= 0 && top != kProducts[product].packageFolder && other.empty()) other = top;
    if (!known && other.empty()) other = top;
  }
  // identity.product stays -1 on every refusal, which is what the caller compares against the
  // product asked for.
  if (product < 0) {
    identity.refusal = kNotAProductArchiveText;
  } else if (!other.empty()) {
    identity.refusal =
        "The archive holds more than the product's folder (" + other + "). Nothing was changed.";
  } else {
    identity.product = product;
  }
  return identity;
}

std::string InstallFromLocalArchive(int product, const InstallOptions& options,
                                    const std::string& archivePath, const PhaseCallback& phase) {
  const InstallOutcome outcome = [&] {
    if (core::CurrentCommunity().empty()) return Failed(InstallFailure::kCommunityNotSet);
    if (InstallOutcome closed = CheckSimulatorClosed(); !closed.ok()) return closed;
    if (const ArchiveIdentity identity = IdentifyArchive(archivePath);
        identity.product != product) {
      InstallOutcome refused = Failed(InstallFailure::kNotAProductArchive);
      refused.refusal = identity.refusal;
      return refused;
    }
    // The lock lives until the lambda returns, so recovery, the journal check and the install all
    // run under it, and the logging below runs after it is released.
    const ProductLock lock(product);
    if (InstallOutcome refused = RefusedByLock(product, lock); !refused.ok()) return refused;
    RecoverInterruptedInstalls();
    if (InstallOutcome pending = RefusedOverAnUnreadableJournal(product); !pending.ok()) {
      return pending;
    }
    if (phase) phase({core::InstallState::kExtracting, "Extracting\u2026"});
    if (!InReplacedFolder(product, archivePath)) {
      return InstallArchive(product, options, archivePath);
    }
    // The user's file lies in the folder the install replaces and would go with the old
    // version: the install reads a copy, and the file is put back where it was.
    const std::string copy =
        platform::TempFolder() + "orvane_dropped_" + kProducts[product].key + ".zip";
    // Declared after `copy` and run on every return path, only after the copy-back below has read
    // the copy.
    const core::ScopeExit copyGone([&] { platform::DeleteFileAt(copy); });
    if (!platform::CopyFileReplacing(archivePath, copy)) {
      // Nothing has changed yet, so previousKept is simply whether the product is installed.
      return Failed(InstallFailure::kCannotWriteDownload, IsProductInstalled(product));
    }
    InstallOutcome outcome = InstallArchive(product, options, copy);
    // The copy goes back only when the install took the original away with the old folder; that
    // folder is recreated first.
    if (!platform::PathExists(archivePath)) {
      platform::CreateDirectories(core::ParentFolder(archivePath));
      platform::CopyFileReplacing(copy, archivePath);
    }
    return outcome;
  }();
  const std::string area = InstallLogArea(product);
  if (outcome.ok()) core::LogInfo(area, "installed from " + platform::NativePath(archivePath));
  // Empty on success; a failure is logged once, with the archive's path as context.
  return ReportOutcome(area, outcome, "from " + platform::NativePath(archivePath) + ": ");
}

}  // namespace packages
