#include "packages/local_archive.h"

#include <vector>

#include "core/state.h"
#include "packages/catalog.h"
#include "packages/install.h"
#include "packages/outcome.h"
#include "packages/preflight.h"
#include "packages/staging.h"
#include "packages/zip_archive.h"

namespace packages {
using namespace core;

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
    RecoverInterruptedInstalls();
    if (phase) phase("Extracting\u2026");
    return InstallArchive(product, options, archivePath);
  }();
  return OutcomeText(outcome);
}

}  // namespace packages
