// Installing, updating and reinstalling a product: its archive fetched, checked, staged
// beside the package and swapped in. The phases live in fetch, preflight and staging; this
// runs them in order and turns their outcome into the user's text.
#pragma once
#include <string>

#include "net/download.h"
#include "net/transport.h"
#include "packages/exclusions.h"
#include "packages/fetch.h"
#include "packages/outcome.h"
#include "packages/product_lock.h"

namespace packages {

// Installs the product from the vendor's server: by byte ranges, only what the installed
// package lacks, where the server allows it (InstallByRanges; `status` then gets what that
// saves); else the whole archive, downloaded (continuing a download an earlier install
// left; a cut connection is tried again a few times, each time continuing), checked and
// extracted. Empty on success, else the text for the user. Runs on the product's install
// worker.
std::string InstallProduct(int product, const InstallOptions& options,
                           net::ProgressCallback progress, const PhaseCallback& phase = nullptr,
                           const LineCallback& status = nullptr);

// Replaces the package folder with the archive's content, keeping the user's custom media
// of the main glider (InstallArchive), then deletes the archive. Empty on success, else the
// text for the user.
std::string ExtractProductArchive(int product, const InstallOptions& options,
                                  const std::string& archivePath);

// kNotTheAnnouncedVersion where the installed package is older than the version the
// server announced for it; else success.
InstallOutcome CheckAnnouncedVersion(int product);

// kAnotherCopyInstalling, saying whether the installed version stays.
InstallOutcome AnotherCopyInstalling(int product);

// Why the product's lock refuses an install or a removal: another copy holds it
// (kAnotherCopyInstalling), or it could not be made (kCannotWriteCommunity, with the
// reason); success when it is held here.
InstallOutcome RefusedByLock(int product, const ProductLock& lock);

// The phases after the archive is on disk: the whole archive check, the free space, the
// extraction into a staging folder and its verification, the simulator guard again, the
// swap, and an older version's media backup merged back. Any failure before the swap
// leaves the installed version and the media as they were. The archive stays.
InstallOutcome InstallArchive(int product, const InstallOptions& options,
                              const std::string& archivePath);

}  // namespace packages
