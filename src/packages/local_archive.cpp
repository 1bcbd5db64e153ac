#include "packages/local_archive.h"

#include <vector>

#include "core/scope_exit.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/install.h"
#include "packages/outcome.h"
#include "packages/preflight.h"
#include "packages/staging.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace packages {
using namespace core;

namespace {

// True when `path` lies somewhere below `folder`.
bool IsBelow(const std::string& path, const std::string& folder) {
  for (std::string at = ParentFolder(path); !at.empty(); at = ParentFolder(at)) {
    if (platform::SamePath(at, folder)) return true;
    if (ParentFolder(at) == at) break;
  }
  return false;
}

// The folders an install of the product replaces.
bool InReplacedFolder(int product, const std::string& path) {
  const std::string community = CurrentCommunity();
  if (IsBelow(path, community + "\\" + kProducts[product].packageFolder)) return true;
  if (!HasExtraPackageFolders(product)) return false;
  for (const char* extra : kExtraPackageFolders) {
    if (IsBelow(path, community + "\\" + extra)) return true;
  }
  return false;
}

}  // namespace

int ProductOfArchive(const std::string& archivePath) {
  std::vector<ZipEntry> entries;
  std::string error;
  if (!ReadZipDirectory(archivePath, &entries, &error) || entries.empty()) return -1;
  const std::string& first = entries.front().name;
  const std::string folder = first.substr(0, first.find('/'));
  for (int product = 0; product < kProductCount; ++product) {
    if (folder == kProducts[product].packageFolder) return product;
  }
  return -1;
}

std::string InstallFromLocalArchive(int product, const InstallOptions& options,
                                    const std::string& archivePath, const PhaseCallback& phase) {
  const InstallOutcome outcome = [&] {
    if (CurrentCommunity().empty()) return Failed(InstallFailure::kCommunityNotSet);
    if (InstallOutcome closed = CheckSimulatorClosed(); !closed.ok()) return closed;
    if (ProductOfArchive(archivePath) != product) {
      return Failed(InstallFailure::kNotAProductArchive);
    }
    const ProductLock lock(product);
    if (lock.heldElsewhere()) return AnotherCopyInstalling(product);
    RecoverInterruptedInstalls();
    if (phase) phase("Extracting\u2026");
    if (!InReplacedFolder(product, archivePath)) {
      return InstallArchive(product, options, archivePath);
    }
    // The user's file lies in the folder the install replaces and would go with the old
    // version: the install reads a copy, and the file is put back where it was.
    const std::string copy =
        platform::TempFolder() + "orvane_dropped_" + kProducts[product].key + ".zip";
    const ScopeExit copyGone([&] { platform::DeleteFileAt(copy); });
    if (!platform::CopyFileReplacing(archivePath, copy)) {
      return Failed(InstallFailure::kCannotWriteDownload, IsProductInstalled(product));
    }
    InstallOutcome outcome = InstallArchive(product, options, copy);
    if (!platform::PathExists(archivePath)) {
      platform::CreateDirectories(ParentFolder(archivePath));
      platform::CopyFileReplacing(copy, archivePath);
    }
    return outcome;
  }();
  return OutcomeText(outcome);
}

}  // namespace packages
