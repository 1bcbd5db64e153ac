// Installing a product from an archive the user already has (downloaded by hand, say, and
// dropped on the main window).
#pragma once
#include <string>

#include "packages/exclusions.h"
#include "packages/fetch.h"

namespace packages {

// The product an archive holds: the one whose package folder its members live in, or -1
// when it is none of the three (or no readable archive).
int ProductOfArchive(const std::string& archivePath);

// The same checks, pre-flight and staged swap as after a download, without signing in. The
// user's file stays. Empty on success, else the text for the user.
std::string InstallFromLocalArchive(int product, const InstallOptions& options,
                                    const std::string& archivePath,
                                    const PhaseCallback& phase = nullptr);

}  // namespace packages
