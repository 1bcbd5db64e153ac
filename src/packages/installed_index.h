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

#include "packages/tree_check.h"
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

// "<community>\.orvane_index_<key>.json".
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

// The product is removed: its index goes with it.
void ForgetInstalledIndex(int product);

}  // namespace packages
