// The staged install in the Community folder: the staging folder made and filled (by the
// extractor, or with installed files an update reuses) and verified, the swap by renames
// and its undo.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "packages/fetch.h"
#include "packages/outcome.h"
#include "packages/own_folders.h"
#include "packages/tree_check.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

// Extracts the archive into a new, empty staging folder and checks that it holds exactly
// the members that are not excluded, each of its size and checksum; `checked` gets the
// files as they were found.
InstallOutcome StageArchive(const std::string& archive, const std::string& staging,
                            const std::vector<ZipEntry>& members,
                            const std::vector<std::string>& exclusions, bool previousKept,
                            std::vector<CheckedFile>* checked);

// The staging folder's folders, and a second name in it for each installed file the plan
// reuses: nothing is copied, and the installed package is never written to. Where the
// volume has no such links, a copy. Counted on the row: under Wine, or with copies, it
// takes seconds.
platform::FileResult PrepareStaging(const std::vector<ZipEntry>& entries,
                                    const std::vector<std::string>& exclusions,
                                    const std::vector<const ZipEntry*>& reuse,
                                    const std::string& community, const std::string& staging,
                                    const PhaseCallback& phase);

// Swaps the staged package in: the old package (and the product's extra folders) set
// aside, the user's custom media moved into the new one, the new one moved into place, the
// old one deleted (see DeleteReplacedInBackground). Any failure puts everything back as it
// was. A clean-up of the product's previous swap still at work here is waited for first.
InstallOutcome SwapIn(int product, const std::string& community, const StagingFolders& folders);

// The undo of a swap that a killed run left: what its set-aside folder `previous` holds goes
// back where nothing took its place (a linked package's old version to where the link
// leads), the main glider's custom media from its staging folder with it; then the folder
// goes. False when something could not go back: then the folder and its staging folder stay
// for the next recovery.
bool PutBackSetAside(const std::string& community, int product, uint32_t process,
                     const std::string& previous);

// The folder that holds a linked package's target, as the set-aside folder `previous` notes
// it for the recovery; empty when it notes none.
std::string NotedHome(const std::string& previous);

}  // namespace packages
