/*
 * Runs the checks before an install: that the simulator is not running, that the volume has room
 * for the members rounded up to whole clusters, and that no staged path is too long. Each check
 * returns an InstallOutcome that is ok when it passes. CheckStagingFits runs the space check first
 * and the path check only when room is confirmed.
 */
#include "packages/preflight.h"

#include <algorithm>
#include <cstdint>

#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/exclusions.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace packages {

std::string RunningSimulator() {
  // Process names are compared with both executable names, ignoring ASCII case. The first match is
  // returned, and an empty string means neither is running.
  for (const platform::ProcessEntry& process : core::gState.hooks.listProcesses()) {
    for (const char* name : {"FlightSimulator2024.exe", "FlightSimulator.exe"}) {
      if (core::EqualsIgnoringAsciiCase(process.name, name)) return name;
    }
  }
  return "";
}

InstallOutcome CheckSimulatorClosed(bool previousKept) {
  InstallOutcome outcome;
  outcome.program = RunningSimulator();
  if (!outcome.program.empty()) {
    outcome.failure = InstallFailure::kSimulatorRunning;
    outcome.previousKept = previousKept;
  }
  return outcome;
}

uint64_t SpaceNeeded(const std::vector<ZipEntry>& members,
                     const std::vector<std::string>& exclusions, uint64_t cluster) {
  // A zero cluster size becomes 1 byte, so the division below cannot be by zero.
  if (cluster == 0) cluster = 1;
  uint64_t needed = kSpaceMargin;
  for (const ZipEntry& member : members) {
    if (member.IsDirectory() || IsExcludedMember(member.name, exclusions)) continue;
    // Rounds up to whole clusters, and an empty file still takes one. With 4096-byte clusters,
    // 5000 bytes take 8192 and 0 bytes take 4096.
    const uint64_t clusters = member.size / cluster + (member.size % cluster != 0);
    const uint64_t taken = std::max<uint64_t>(clusters, 1);
    // Saturates at UINT64_MAX instead of wrapping, so a huge total reads as not fitting.
    if (taken > (UINT64_MAX - needed) / cluster) return UINT64_MAX;
    needed += taken * cluster;
  }
  return needed;
}

InstallOutcome CheckPathLengths(const std::string& staging, const std::vector<ZipEntry>& members,
                                const std::vector<std::string>& exclusions) {
  // Lengths are counted in UTF-16 units. The 1 is the separator between the staging path and the
  // member name.
  const size_t base = Utf16Length(staging) + 1;
  for (const ZipEntry& member : members) {
    if (IsExcludedMember(member.name, exclusions)) continue;
    const size_t length = base + Utf16Length(member.name);
    // A folder's path may be one unit longer than kMaxFolderPath. The first member that is too
    // long is reported by its name.
    if (length > (member.IsDirectory() ? kMaxFolderPath + 1 : kMaxFilePath)) {
      InstallOutcome outcome = Failed(InstallFailure::kPathTooLong);
      outcome.path = member.name;
      return outcome;
    }
  }
  return InstallOutcome();
}

uint64_t ClusterSize(const std::string& community) {
  uint64_t cluster = 0;
  // When the volume's cluster size cannot be read, 4096 bytes is assumed.
  return platform::VolumeClusterSize(community, &cluster) ? cluster : 4096;
}

InstallOutcome CheckRoomForInstall(const std::string& community, uint64_t needed,
                                   bool previousKept) {
  InstallOutcome outcome;
  uint64_t free = 0;
  const bool known = platform::FreeDiskSpace(community, &free);
  core::LogInfo("preflight", "room for the install: " + std::to_string(needed) + " B needed, " +
                                 (known ? std::to_string(free) + " B free" : "free space unknown") +
                                 " in " + community);
  // Unknown free space lets the install go ahead. Only a known shortfall fails, with the needed
  // and available sizes filled in.
  if (known && free < needed) {
    outcome.failure = InstallFailure::kNoSpaceForInstall;
    outcome.previousKept = previousKept;
    outcome.needed = needed;
    outcome.available = free;
  }
  return outcome;
}

InstallOutcome CheckStagingFits(const std::string& community, const std::string& staging,
                                const std::vector<ZipEntry>& members,
                                const std::vector<std::string>& exclusions, bool previousKept) {
  if (InstallOutcome room = CheckRoomForInstall(
          community, SpaceNeeded(members, exclusions, ClusterSize(community)), previousKept);
      !room.ok()) {
    return room;
  }
  return CheckPathLengths(staging, members, exclusions);
}

}  // namespace packages
