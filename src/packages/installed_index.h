// What the installed package's files were when the last install ended (size, write time,
// checksum), kept beside the product's lock in the Community folder, so that the next
// update's plan reads only the files that changed since. A file whose size and time still
// match is taken for what the index says; a repair reads everything instead.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packages/tree_check.h"

namespace packages {

struct IndexedFile {
  uint64_t size = 0;
  uint64_t writeTime = 0;
  uint32_t crc = 0;
};
using InstalledIndex = std::map<std::string, IndexedFile>;  // by member path

// "<community>\.orvane_index_<key>.json".
std::string InstalledIndexPath(int product);

// The product's index; empty when there is none, or when any of it can't be read as an
// index (then every file is read, never half an index trusted).
InstalledIndex ReadInstalledIndex(int product);

// Records the files an install just put in place. When it can't be written the old index
// goes, so that no plan trusts what no longer holds.
void WriteInstalledIndex(int product, const std::vector<CheckedFile>& files);

// The product is removed: its index goes with it.
void ForgetInstalledIndex(int product);

}  // namespace packages
