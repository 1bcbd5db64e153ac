#include "packages/install.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/glider_layout.h"
#include "core/state.h"
#include "core/text.h"
#include "net/account.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/exclusions.h"
#include "packages/tree_check.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kExtractLimitMs = 600000;
constexpr uint32_t kCopyLimitMs = 60000;
constexpr uint32_t kDeleteLimitMs = 30000;
constexpr uint32_t kRemoveLimitMs = 60000;
// Room left on the Community folder's drive beyond the package itself: the simulator and
// the system need some too.
constexpr uint64_t kSpaceMargin = 16ull << 20;

// The program's own folders in the Community folder: dot-folders, which the simulator
// does not load, on the Community folder's own volume, so that moving in and out is a
// rename. Named by product and process, so a run can tell its own from a killed one's.
const char* const kStagingPrefix = ".orvane_staging_";
const char* const kPreviousPrefix = ".orvane_previous_";
const char* const kArchivePrefix = "orvane_install_";
// "orvane_download_<key>.part": one per product, kept between runs so a download continues.
const char* const kDownloadPrefix = "orvane_download_";
constexpr int kDownloadRetries = 3;
constexpr int kRetryDelayMs = 1000;  // doubled for each further retry

// The main glider's custom media folders, relative to its package folder.
const char* const kMediaFolders[] = {glider::kSoundCustomMedia, glider::kWaveCustomMedia};
const char* const kBackupParts[] = {"snd", "wav"};

const char* const kStillInstalled = " The previous version is still installed.";

bool HasZipSignature(const std::string& path) {
  std::string head;
  uint64_t size = 0;
  return platform::ReadFileRange(path, 0, 4, &head, &size) && head == "PK\x03\x04";
}

std::string OwnFolderName(const char* prefix, int product, uint32_t process) {
  return std::string(prefix) + std::to_string(product) + "_" + std::to_string(process);
}

// Splits "<prefix><product>_<process>" into its numbers; false for any other name.
bool ParseOwnFolderName(const std::string& name, const char* prefix, int* product,
                        uint32_t* process) {
  const std::string start = prefix;
  if (name.compare(0, start.size(), start) != 0) return false;
  const std::string rest = name.substr(start.size());
  const size_t sep = rest.find('_');
  if (sep != 1 || rest[0] < '0' || rest[0] >= '0' + kProductCount || sep + 1 >= rest.size() ||
      rest.find_first_not_of("0123456789", sep + 1) != std::string::npos ||
      rest.size() - sep - 1 > 9) {
    return false;
  }
  *product = rest[0] - '0';
  *process = static_cast<uint32_t>(std::stoul(rest.substr(sep + 1)));
  return true;
}

bool OwnedByAnother(uint32_t process) {
  return process != platform::CurrentProcessId() && platform::IsProcessAlive(process);
}

// The products this process is installing now: their staging and set-aside folders are
// at work, not left over. (Installs of different products run at the same time.)
std::mutex gActiveMutex;
std::array<bool, kProductCount> gActive{};

bool ActiveHere(int product, uint32_t process) {
  std::lock_guard<std::mutex> lock(gActiveMutex);
  return process == platform::CurrentProcessId() && gActive[static_cast<size_t>(product)];
}

// Marks a product's install as at work in this process for a scope.
struct ActiveInstall {
  explicit ActiveInstall(int product) : product(product) {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gActive[static_cast<size_t>(product)] = true;
  }
  ~ActiveInstall() {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gActive[static_cast<size_t>(product)] = false;
  }
  int product;
};

// Deletes a folder tree; a link in its place goes as a link.
void DeleteTree(const std::string& path) {
  if (platform::IsLink(path)) {
    platform::RemoveLink(path);
    return;
  }
  if (platform::PathExists(path)) RunCommand(DeleteTreeCommand(path), kDeleteLimitMs);
}

// A set-aside folder's content goes back when nothing took its place; a product's custom
// media still in the staging folder goes back into it first.
void RestoreSetAside(const std::string& community, const std::string& previous,
                     const std::string& staging) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(previous, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const std::string live = community + "\\" + entry.name;
    const std::string aside = previous + "\\" + entry.name;
    if (platform::PathExists(live) || platform::IsLink(live)) continue;
    if (entry.name == kProducts[0].packageFolder && !platform::IsLink(aside)) {
      for (const char* media : kMediaFolders) {
        const std::string moved = staging + "\\" + entry.name + "\\" + media;
        const std::string home = aside + "\\" + media;
        if (platform::PathExists(moved) && !platform::PathExists(home)) {
          platform::CreateDirectories(ParentFolder(home));
          platform::RenamePath(moved, home);
        }
      }
    }
    platform::RenamePath(aside, live);
  }
}

std::string Size(uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
  } else {
    std::snprintf(text, sizeof text, "%llu MB",
                  static_cast<unsigned long long>((bytes + (1ull << 20) - 1) >> 20));
  }
  return text;
}

}  // namespace

std::string RunningSimulator() {
  for (const platform::ProcessEntry& process : gState.hooks.listProcesses()) {
    for (const char* name : {"FlightSimulator2024.exe", "FlightSimulator.exe"}) {
      if (EqualsIgnoringAsciiCase(process.name, name)) return name;
    }
  }
  return "";
}

void RecoverInterruptedInstalls() {
  const std::string community = CurrentCommunity();
  std::vector<platform::FolderEntry> entries;
  if (!community.empty() && platform::ListFolder(community, &entries)) {
    // Set-aside folders first: they may want the media still in their staging folder.
    for (const char* prefix : {kPreviousPrefix, kStagingPrefix}) {
      for (const platform::FolderEntry& entry : entries) {
        int product = 0;
        uint32_t process = 0;
        if (!ParseOwnFolderName(entry.name, prefix, &product, &process) ||
            OwnedByAnother(process) || ActiveHere(product, process)) {
          continue;
        }
        const std::string path = community + "\\" + entry.name;
        if (prefix == kPreviousPrefix) {
          RestoreSetAside(community, path,
                          community + "\\" + OwnFolderName(kStagingPrefix, product, process));
          // Whatever is left was replaced by a completed swap.
          std::vector<platform::FolderEntry> left;
          platform::ListFolder(path, &left);
          for (const platform::FolderEntry& item : left) DeleteTree(path + "\\" + item.name);
        }
        DeleteTree(path);
      }
    }
  }
  const std::string temp = platform::TempFolder();
  if (platform::ListFolder(temp, &entries)) {
    for (const platform::FolderEntry& entry : entries) {
      int product = 0;
      uint32_t process = 0;
      const size_t dot = entry.name.rfind('.');
      if (dot == std::string::npos || entry.name.substr(dot) != ".zip") continue;
      // An older version's name has the product alone: "orvane_install_1.zip".
      const bool legacy =
          entry.name.size() == std::string(kArchivePrefix).size() + 5 &&
          ParseOwnFolderName(entry.name.substr(0, dot) + "_0", kArchivePrefix, &product, &process);
      const std::string stem = entry.name.substr(0, entry.name.rfind('_', dot));
      if (!legacy &&
          (!ParseOwnFolderName(stem, kArchivePrefix, &product, &process) ||
           process == platform::CurrentProcessId() || platform::IsProcessAlive(process))) {
        continue;
      }
      platform::DeleteFileAt(temp + entry.name);
    }
  }
}

int RunCommand(const platform::SystemCommand& command, uint32_t limitMs) {
  return gState.hooks.runProcess(command, limitMs);
}

std::vector<std::string> ExclusionPatterns(int product, const InstallOptions& options) {
  std::vector<std::string> patterns;
  if (product != 0) return patterns;
  if (!options.flags[kOptionMedia]) {
    patterns.push_back(std::string(glider::kSoundMembers) + "Media");
    patterns.push_back(std::string(glider::kWaveMembers) + "*");
    patterns.push_back(std::string(glider::kWaveMembers) + "*/*");
  }
  if (!options.flags[kOptionTowPlane]) {
    patterns.push_back(glider::kTowPlaneMembers);
  }
  for (int k = 0; k < kVoiceCount; ++k) {
    if (!options.flags[kOptionFirstVoice + k]) {
      patterns.push_back(std::string(glider::kSoundMembers) + "NAV_Voices/" +
                         kVoicePacks[k].folder);
    }
  }
  return patterns;
}

std::string DownloadPartialPath(int product) {
  return platform::TempFolder() + kDownloadPrefix + kProducts[product].key + ".part";
}

std::string InstallProduct(int product, const InstallOptions& options, ProgressCallback progress,
                           const PhaseCallback& phase) {
  if (CurrentCommunity().empty()) return "Community folder not set.";
  if (const std::string simulator = RunningSimulator(); !simulator.empty()) {
    return SimulatorRunningText(simulator);
  }
  RecoverInterruptedInstalls();
  const std::string archive = DownloadPartialPath(product);
  const std::string note = DownloadNotePath(archive);

  // Bytes already on disk when the install began count for the percentage only; a
  // download that starts over has none.
  uint64_t resumedAtStart = UINT64_MAX;
  const ProgressCallback report = [&](int percent, uint64_t done, uint64_t total,
                                      uint64_t resumed) {
    resumedAtStart = std::min(resumedAtStart, resumed);
    if (progress) progress(percent, done, total, resumedAtStart);
  };
  bool triedAgainAfter401 = false;
  int retries = 0;
  for (;;) {
    if (CurrentToken().empty()) return "Please sign in to install.";
    uint64_t announced = 0;
    uint64_t before = 0;
    platform::FileSize(archive, &before);
    const int rc = DownloadResumable(kDownloadPathPrefix + std::string(kProducts[product].key),
                                     archive, report, &announced);
    if (rc == 401 && !triedAgainAfter401) {
      triedAgainAfter401 = true;
      continue;
    }
    uint64_t after = 0;
    platform::FileSize(archive, &after);
    // A connection that was cut, not a server that can't be reached: try again a few
    // times, each time from where the file ends.
    const bool cut =
        rc == kDownloadIncomplete || (rc == static_cast<int>(kTransportFailed) && after > before);
    if (cut && retries < kDownloadRetries && platform::PathExists(note)) {
      if (phase) phase("Connection lost, resuming\u2026");
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs << retries));
      ++retries;
      continue;
    }
    if (rc == 401) {
      return "Download access denied (401). Please contact support if this persists.";
    }
    if (rc == kDownloadIncomplete) return "Download incomplete. Please try again.";
    if (rc == kNoSpaceForDownload) {
      uint64_t free = 0;
      platform::FreeDiskSpace(platform::TempFolder(), &free);
      return "Not enough free space in the temporary folder for the download: it needs " +
             Size(announced) + " and " + Size(free) + " are free.";
    }
    if (rc == kFileWriteFailed) {
      platform::DeleteFileAt(archive);
      return "Cannot write download to temp folder.";
    }
    if (rc != 200) return "Download failed (HTTP " + std::to_string(rc) + ").";
    break;
  }

  // From here the file is whole: it installs or, failing the checks, goes for good.
  platform::DeleteFileAt(note);
  if (!HasZipSignature(archive)) {
    platform::DeleteFileAt(archive);
    return "Invalid download (not a ZIP).";
  }
  if (phase) phase("Extracting\u2026");
  return ExtractProductArchive(product, options, archive);
}

std::string SimulatorRunningText(const std::string& program) {
  return "Microsoft Flight Simulator is running (" + program + "). Close it, then try again.";
}

namespace {

// The swap and what comes after it; the archive was checked and extracted into `staging`
// and the result verified. `installed` says whether a package folder was there before.
std::string SwapIn(int product, const std::string& community, const std::string& staging,
                   const std::string& previous) {
  const std::string name = kProducts[product].packageFolder;
  const std::string live = community + "\\" + name;
  const std::string staged = staging + "\\" + name;
  const std::string aside = previous + "\\" + name;
  const bool wasInstalled = platform::PathExists(live) || platform::IsLink(live);
  const bool wasLink = platform::IsLink(live);

  if (!platform::CreateDirectories(previous)) {
    return "Cannot write to the Community folder." +
           std::string(wasInstalled ? kStillInstalled : "");
  }
  std::vector<std::string> names = {name};
  if (product == 2)
    names.insert(names.end(), std::begin(kExtraPackageFolders), std::end(kExtraPackageFolders));
  for (const std::string& folder : names) {
    const std::string from = community + "\\" + folder;
    if (!platform::PathExists(from) && !platform::IsLink(from)) continue;
    if (!platform::RenamePath(from, previous + "\\" + folder)) {
      RestoreSetAside(community, previous, staging);
      return "Could not replace the installed version (a file may be in use by MSFS)." +
             std::string(kStillInstalled);
    }
  }

  // The user's custom media moves into the new package: a rename on this volume. Out of
  // a linked package it is copied, since what a link points to is never changed.
  if (product == 0 && wasInstalled) {
    for (const char* media : kMediaFolders) {
      const std::string from = aside + "\\" + media;
      const std::string to = staged + "\\" + media;
      if (!platform::PathExists(from)) continue;
      DeleteTree(to);
      platform::CreateDirectories(ParentFolder(to));
      bool moved;
      if (wasLink) {
        RunCommand(CopyTreeCommand(from, to), kCopyLimitMs);
        moved = TreeContains(from, to);
      } else {
        moved = platform::RenamePath(from, to);
      }
      if (!moved) {
        RestoreSetAside(community, previous, staging);
        return "Could not move your custom media into the new version." +
               std::string(kStillInstalled);
      }
    }
  }

  if (!platform::RenamePath(staged, live)) {
    RestoreSetAside(community, previous, staging);
    return "Could not replace the installed version (a file may be in use by MSFS)." +
           std::string(wasInstalled ? kStillInstalled : "");
  }
  std::vector<platform::FolderEntry> left;
  platform::ListFolder(previous, &left);
  for (const platform::FolderEntry& item : left) DeleteTree(previous + "\\" + item.name);
  DeleteTree(previous);
  return "";
}

// A backup folder left by an older version or a killed run is the only copy of what it
// holds: its files go into the package (replacing any that differ) and it goes only when
// each of them is there with the same bytes.
std::string RestoreLeftoverBackup(const std::string& community) {
  const std::string backup = community + kCustomMediaBackup;
  if (!platform::PathExists(backup)) return "";
  const std::string package = community + "\\" + kProducts[0].packageFolder;
  bool restored = true;
  for (size_t i = 0; i < 2; ++i) {
    const std::string saved = backup + "\\" + kBackupParts[i];
    if (!platform::PathExists(saved)) continue;
    restored = MergeTreeInto(saved, package + "\\" + kMediaFolders[i]) && restored;
  }
  if (!restored) {
    return "Installed, but your custom media could not be put back. It is kept in " + backup + ".";
  }
  DeleteTree(backup);
  return "";
}

}  // namespace

namespace {

std::string InstallArchive(int product, const InstallOptions& options,
                           const std::string& archivePath, bool deleteArchive) {
  const std::string community = CurrentCommunity();
  const std::string packageFolder = community + "\\" + kProducts[product].packageFolder;
  const bool installed = platform::PathExists(packageFolder) || platform::IsLink(packageFolder);
  const std::string unchanged = installed ? kStillInstalled : "";
  struct ArchiveGone {
    const std::string& path;
    bool wanted;
    ~ArchiveGone() {
      if (wanted) platform::DeleteFileAt(path);
    }
  } archiveGone{archivePath, deleteArchive};

  std::vector<ZipEntry> members;
  if (CheckArchive(archivePath, kProducts[product].packageFolder, &members) !=
      ArchiveVerdict::kSafe) {
    return "Invalid download (damaged or unsafe archive).";
  }
  const std::vector<std::string> exclusions = ExclusionPatterns(product, options);
  uint64_t needed = kSpaceMargin;
  for (const ZipEntry& member : members) {
    if (!member.IsDirectory() && !IsExcludedMember(member.name, exclusions)) needed += member.size;
  }
  uint64_t free = 0;
  if (platform::FreeDiskSpace(community, &free) && free < needed) {
    return "Not enough free space for the installation: it needs " + Size(needed) +
           " on the Community folder's drive and " + Size(free) + " are free." + unchanged;
  }

  const ActiveInstall active(product);
  const uint32_t self = platform::CurrentProcessId();
  const std::string staging = community + "\\" + OwnFolderName(kStagingPrefix, product, self);
  const std::string previous = community + "\\" + OwnFolderName(kPreviousPrefix, product, self);
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(community, &entries);
  for (const platform::FolderEntry& entry : entries) {
    int other = 0;
    uint32_t process = 0;
    if ((ParseOwnFolderName(entry.name, kStagingPrefix, &other, &process) ||
         ParseOwnFolderName(entry.name, kPreviousPrefix, &other, &process)) &&
        other == product && OwnedByAnother(process)) {
      return "Another copy of the installer is installing this product." + unchanged;
    }
  }
  DeleteTree(staging);
  if (!platform::CreateDirectories(staging)) {
    return "Cannot write to the Community folder." + unchanged;
  }
  struct StagingGone {
    const std::string& path;
    ~StagingGone() { DeleteTree(path); }
  } stagingGone{staging};

  const int rc = RunCommand(ExtractCommand(archivePath, staging, exclusions), kExtractLimitMs);
  if (rc == platform::kCommandNotStarted) return platform::kExtractorMissingText + unchanged;
  if (rc == platform::kCommandTimedOut) return "Extraction timed out." + unchanged;
  // A non-zero exit counts only when everything arrived whole: sizes always, and then the
  // bytes themselves against their checksums.
  if (!StagedTreeMatches(staging, members, exclusions, rc != 0)) {
    return (rc != 0 ? "Extraction failed (exit " + std::to_string(rc) + ")."
                    : std::string("Extraction incomplete: not every file of the archive was "
                                  "written.")) +
           unchanged;
  }
  if (const std::string simulator = RunningSimulator(); !simulator.empty()) {
    return SimulatorRunningText(simulator) + unchanged;
  }
  if (std::string failed = SwapIn(product, community, staging, previous); !failed.empty()) {
    return failed;
  }
  return product == 0 ? RestoreLeftoverBackup(community) : "";
}

}  // namespace

const char* const kNotAProductArchiveText =
    "This archive holds none of the three products. Nothing was changed.";

std::string ExtractProductArchive(int product, const InstallOptions& options,
                                  const std::string& archivePath) {
  return InstallArchive(product, options, archivePath, true);
}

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
  if (CurrentCommunity().empty()) return "Community folder not set.";
  if (const std::string simulator = RunningSimulator(); !simulator.empty()) {
    return SimulatorRunningText(simulator);
  }
  if (ProductOfArchive(archivePath) != product) return kNotAProductArchiveText;
  RecoverInterruptedInstalls();
  if (phase) phase("Extracting\u2026");
  return InstallArchive(product, options, archivePath, false);
}

int RemovePackageFolder(const std::string& folderName) {
  return RunCommand(RemoveItemCommand(CurrentCommunity() + "\\" + folderName), kRemoveLimitMs);
}

std::string RemoveProduct(int product) {
  if (const std::string simulator = RunningSimulator(); !simulator.empty()) {
    return SimulatorRunningText(simulator);
  }
  RecoverInterruptedInstalls();
  const std::string community = CurrentCommunity();
  // A linked package goes as a link: what it points to is the user's, not ours.
  const auto remove = [&](const std::string& folder) {
    const std::string path = community + "\\" + folder;
    if (platform::IsLink(path)) return platform::RemoveLink(path) ? 0 : 1;
    return RemovePackageFolder(folder);
  };
  const int rc = remove(kProducts[product].packageFolder);
  if (product == 2) {
    for (const char* extra : kExtraPackageFolders) remove(extra);
  }
  if (rc != 0 && rc != 1) return "Remove command failed (exit " + std::to_string(rc) + ").";
  if (IsProductInstalled(product)) return "Folder still exists; may be in use by MSFS.";
  return "";
}
