// What the installed package's files were when the last install ended, kept beside the
// product's lock in the Community folder, so that the next update's plan reads only the
// files that changed since. The index names the version it describes, and for each file
// its size, write time, checksum and what no copy carries over (its identity on the volume
// and its change time): a file is taken for what the index says only when all of these
// still match, so a hand edit that kept the time, or a backup restored with its times, is
// read. A repair reads everything instead.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packages/fetch.h"
#include "packages/range_plan.h"
#include "packages/tree_check.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

struct IndexedFile {
  uint64_t size = 0;
  uint64_t writeTime = 0;
  uint32_t crc = 0;
  uint64_t fileId = 0;
  uint64_t changeTime = 0;
};
using InstalledIndex = std::map<std::string, IndexedFile>;  // by member path

// "<community>\.orvane\index_<key>.json".
std::string InstalledIndexPath(int product);

// The installed package's files and folders by member path ("<package>/<path>"), one
// listing per folder; a link inside it is listed, not followed.
void ListInstalled(const std::string& folder, const std::string& prefix,
                   std::map<std::string, platform::FolderEntry>* files);

// The product's index; empty when there is none, when it describes another version than
// the one installed, or when any of it can't be read as an index (then every file is read,
// never half an index trusted).
InstalledIndex ReadInstalledIndex(int product);

// The index vouches for the file as it is listed now.
bool IndexVouches(const IndexedFile& known, const platform::FolderEntry& now);

// Records the files an install just put in place (their checksums as checked), with what
// the package's listing says of each now; a file that changed since its check is left out.
// When it can't be written the old index goes, so that no plan trusts what no longer holds.
void WriteInstalledIndex(int product, const std::vector<CheckedFile>& files);

// What the installed package holds at each path of `written` (an update's members to
// write): sizes first, then the checksums of the files whose size matched, from the index
// where it still vouches for the file, else read and counted through `phase`. A repair
// trusts no index. `listed` gets the package's listing by member path.
std::vector<InstalledFile> ReadInstalledFiles(int product, bool installed, bool repair,
                                              const std::vector<const ZipEntry*>& written,
                                              const PhaseCallback& phase,
                                              std::map<std::string, platform::FolderEntry>* listed);

// The files an update reuses as they are now, against what its plan knew of them
// (`installedFiles`, one for each of `written`): a file whose time moved since is read
// again. False when one no longer holds its member's bytes; else `checked` gets them.
bool ReusedStillHold(int product, const std::vector<const ZipEntry*>& written,
                     const std::vector<InstalledFile>& installedFiles,
                     const std::vector<const ZipEntry*>& reuse, std::vector<CheckedFile>* checked);

// The product is removed: its index goes with it.
void ForgetInstalledIndex(int product);

}  // namespace packages
