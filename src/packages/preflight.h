// What must hold before an install or removal touches the Community folder: the simulator
// is not running, and the drive has room for what the install writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "packages/outcome.h"
#include "packages/zip_archive.h"

namespace packages {

// Room left on the Community folder's drive beyond the package itself: the simulator and
// the system need some too.
inline constexpr uint64_t kSpaceMargin = 16ull << 20;

// The simulator's program when it runs ("FlightSimulator2024.exe"), else empty. Installing
// or removing under a running simulator would replace files it has open.
std::string RunningSimulator();

// kSimulatorRunning (with the program) while the simulator runs, else success.
InstallOutcome CheckSimulatorClosed(bool previousKept = false);

// The bytes an install writes: the members that are files and not excluded, each rounded
// up to whole clusters of `cluster` bytes (at least one: 40,000 one-byte files fill 40,000
// clusters), plus the margin. Saturates instead of wrapping.
uint64_t SpaceNeeded(const std::vector<ZipEntry>& members,
                     const std::vector<std::string>& exclusions, uint64_t cluster = 1);

// The longest path Windows' tools (tar.exe, Explorer, rmdir) handle: 260 characters with
// the terminating NUL; a folder needs room for a file name of 8.3 in it as well.
inline constexpr size_t kMaxFilePath = 259;
inline constexpr size_t kMaxFolderPath = 247;

// kPathTooLong (the member in `path`) when a member that is written would lie deeper below
// `staging` (the longest of the folders it passes through) than Windows allows.
InstallOutcome CheckPathLengths(const std::string& staging, const std::vector<ZipEntry>& members,
                                const std::vector<std::string>& exclusions);

// The Community folder's cluster size; 4096 when the volume won't say.
uint64_t ClusterSize(const std::string& community);

// kNoSpaceForInstall when the Community folder's drive has less free than `needed`.
InstallOutcome CheckRoomForInstall(const std::string& community, uint64_t needed,
                                   bool previousKept);

// Both checks before anything is staged below `staging`: the room the written members take
// on the Community folder's drive (each at least one cluster), then their path lengths.
InstallOutcome CheckStagingFits(const std::string& community, const std::string& staging,
                                const std::vector<ZipEntry>& members,
                                const std::vector<std::string>& exclusions, bool previousKept);

}  // namespace packages
