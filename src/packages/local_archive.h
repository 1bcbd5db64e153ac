// Installing a product from an archive the user already has (downloaded by hand, say, and
// dropped on the main window).
#pragma once
#include <string>

#include "packages/exclusions.h"
#include "packages/fetch.h"

namespace packages {

// What a file the user handed in holds: the product whose package folder all its members
// live in, or -1 and the text that says why it can't be installed (the file is gone, it is
// damaged, it holds more than the product's folder, or none of the three products).
struct ArchiveIdentity {
  int product = -1;
  std::string refusal;
};
ArchiveIdentity IdentifyArchive(const std::string& archivePath);

// The same checks, pre-flight and staged swap as after a download, without signing in. The
// user's file stays. Empty on success, else the text for the user.
std::string InstallFromLocalArchive(int product, const InstallOptions& options,
                                    const std::string& archivePath,
                                    const PhaseCallback& phase = nullptr);

}  // namespace packages
