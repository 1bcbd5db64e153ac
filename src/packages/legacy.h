// What older versions of the program left behind, taken in: their custom media backup in
// the Community folder (the only copy of what it holds) and the archives their killed runs
// left in the temporary folder.
#pragma once
#include <string>

#include "packages/outcome.h"

namespace packages {

// Where an older version backed up the user's custom media during an install, below the
// Community folder.
inline constexpr const char* kCustomMediaBackup = "\\.orvane_custmedia_tmp";

// A custom media backup folder left by an older version is the only copy of what it holds:
// its files go into the installed main glider, and the folder goes only when each of them
// is there with the same bytes.
InstallOutcome MergeLeftoverMediaBackup(const std::string& community);

// Deletes the archives an older version's killed run left in the temporary folder (never
// one of a run that is still alive).
void DeleteOlderVersionsArchives();

}  // namespace packages
