#include "packages/install.h"

#include <mutex>

#include "core/state.h"
#include "core/text.h"
#include "net/account.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace {

constexpr uint32_t kExtractLimitMs = 600000;
constexpr uint32_t kCopyLimitMs = 60000;
constexpr uint32_t kDeleteLimitMs = 30000;
constexpr uint32_t kBackupDeleteLimitMs = 10000;
constexpr uint32_t kRemoveLimitMs = 60000;

const char* const kSoundPrefix = "voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/common/sound/";
const char* const kWavePrefix =
    "voraruravovi-calyra2/html_ui/Pages/VCockpit/Instruments/VidavOvada/waves/";

// True when every file under `from` is under `to` too, with the same size: the check that
// a copy of the user's media really happened before anything relies on it.
bool TreeCopied(const std::string& from, const std::string& to) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(from, &entries)) return false;
  std::vector<platform::FolderEntry> copied;
  if (!platform::ListFolder(to, &copied)) return false;
  for (const platform::FolderEntry& entry : entries) {
    bool found = false;
    for (const platform::FolderEntry& other : copied) {
      if (other.name != entry.name || other.isDirectory != entry.isDirectory) continue;
      found = entry.isDirectory ? TreeCopied(from + "\\" + entry.name, to + "\\" + entry.name)
                                : other.size == entry.size;
      break;
    }
    if (!found) return false;
  }
  return true;
}

bool HasZipSignature(const std::string& path) {
  std::string head;
  uint64_t size = 0;
  return platform::ReadFileRange(path, 0, 4, &head, &size) && head == "PK\x03\x04";
}

}  // namespace

bool IsArchiveSafe(const std::string& archive, const std::string& packageFolder) {
  std::vector<ZipEntry> entries;
  std::string error;
  if (!ReadZipDirectory(archive, &entries, &error) || entries.empty()) return false;
  for (const ZipEntry& entry : entries) {
    if (entry.IsSpecial() || !IsSafeMemberName(entry.name, packageFolder)) return false;
  }
  return true;
}

int RunCommand(const platform::SystemCommand& command, uint32_t limitMs) {
  return gState.hooks.runProcess(command, limitMs);
}

std::vector<std::string> ExclusionPatterns(int product, const InstallOptions& options) {
  std::vector<std::string> patterns;
  if (product != 0) return patterns;
  if (!options.flags[kOptionMedia]) {
    patterns.push_back(std::string(kSoundPrefix) + "Media");
    patterns.push_back(std::string(kWavePrefix) + "*");
    patterns.push_back(std::string(kWavePrefix) + "*/*");
  }
  if (!options.flags[kOptionTowPlane]) {
    patterns.push_back("voraruravovi-calyra2/SimObjects/Airplanes/RansS6STow");
  }
  for (int k = 0; k < kVoiceCount; ++k) {
    if (!options.flags[kOptionFirstVoice + k]) {
      patterns.push_back(std::string(kSoundPrefix) + "NAV_Voices/" + kVoicePacks[k].folder);
    }
  }
  return patterns;
}

std::string TemporaryArchivePath(int product) {
  return platform::TempFolder() + "orvane_install_" + std::to_string(product) + ".zip";
}

std::string InstallProduct(int product, const InstallOptions& options, ProgressCallback progress,
                           const PhaseCallback& phase) {
  if (CurrentCommunity().empty()) return "Community folder not set.";
  const std::string archive = TemporaryArchivePath(product);
  platform::DeleteFileAt(archive);

  for (int attempt = 1;; ++attempt) {
    if (CurrentToken().empty()) return "Please sign in to install.";
    const int rc = DownloadToFile(kDownloadPathPrefix + std::string(kProducts[product].key),
                                  archive, progress);
    if (rc == 401) {
      if (attempt == 1) continue;
      return "Download access denied (401). Please contact support if this persists.";
    }
    if (rc == kDownloadIncomplete) return "Download incomplete. Please try again.";
    if (rc == kFileWriteFailed) {
      platform::DeleteFileAt(archive);
      return "Cannot write download to temp folder.";
    }
    if (rc != 200) return "Download failed (HTTP " + std::to_string(rc) + ").";
    break;
  }

  if (!HasZipSignature(archive)) {
    platform::DeleteFileAt(archive);
    return "Invalid download (not a ZIP).";
  }
  if (!IsArchiveSafe(archive, kProducts[product].packageFolder)) {
    platform::DeleteFileAt(archive);
    return "Invalid download (damaged or unsafe archive).";
  }
  if (phase) phase("Extracting\u2026");
  return ExtractProductArchive(product, options, archive);
}

std::string ExtractProductArchive(int product, const InstallOptions& options,
                                  const std::string& archivePath) {
  const std::string community = CurrentCommunity();
  const std::string packageFolder = community + "\\" + kProducts[product].packageFolder;
  const std::string backup = community + kCustomMediaBackup;
  const struct {
    std::string live;
    std::string saved;
  } media[] = {{community + kSoundCustomMedia, backup + "\\snd"},
               {community + kWaveCustomMedia, backup + "\\wav"}};

  if (product == 0) {
    for (const auto& folder : media) {
      if (!platform::PathExists(folder.live)) continue;
      RunCommand(CopyTreeCommand(folder.live, folder.saved), kCopyLimitMs);
      // The package folder goes next: without a checked copy the user's tracks would go
      // with it.
      if (!TreeCopied(folder.live, folder.saved)) {
        platform::DeleteFileAt(archivePath);
        return "Could not back up your custom media to " + backup +
               ". Nothing was changed; please free some disk space and try again.";
      }
    }
  }

  RunCommand(DeleteTreeCommand(packageFolder), kDeleteLimitMs);
  if (product == 2) {
    for (const char* extra : kExtraPackageFolders) {
      RunCommand(DeleteTreeCommand(community + "\\" + extra), kDeleteLimitMs);
    }
  }

  const int rc = RunCommand(
      ExtractCommand(archivePath, community, ExclusionPatterns(product, options)), kExtractLimitMs);
  platform::DeleteFileAt(archivePath);
  if (rc == platform::kCommandNotStarted) return platform::kExtractorMissingText;
  if (rc == platform::kCommandTimedOut) return "Extraction timed out.";
  if (rc != 0 && !platform::IsDirectory(packageFolder)) {
    return "Extraction failed (exit " + std::to_string(rc) + ").";
  }

  if (product == 0 && platform::PathExists(backup)) {
    // A backup left by an earlier failed install is restored too: it may be the only copy
    // of the user's tracks.
    bool restored = true;
    for (const auto& folder : media) {
      if (!platform::PathExists(folder.saved)) continue;
      platform::CreateDirectories(ParentFolder(folder.live));
      RunCommand(CopyTreeCommand(folder.saved, folder.live), kCopyLimitMs);
      restored = restored && TreeCopied(folder.saved, folder.live);
    }
    if (!restored) {
      return "Installed, but your custom media could not be put back. It is kept in " + backup +
             ".";
    }
    RunCommand(DeleteTreeCommand(backup), kBackupDeleteLimitMs);
  }
  return "";
}

int RemovePackageFolder(const std::string& folderName) {
  return RunCommand(RemoveItemCommand(CurrentCommunity() + "\\" + folderName), kRemoveLimitMs);
}

std::string RemoveProduct(int product) {
  const int rc = RemovePackageFolder(kProducts[product].packageFolder);
  if (product == 2) {
    for (const char* extra : kExtraPackageFolders) RemovePackageFolder(extra);
  }
  if (rc != 0 && rc != 1) return "Remove command failed (exit " + std::to_string(rc) + ").";
  if (IsProductInstalled(product)) return "Folder still exists; may be in use by MSFS.";
  return "";
}
