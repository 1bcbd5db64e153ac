// How an install or a removal ended. Every phase returns an InstallOutcome; the text the
// user reads is made from it in one place (OutcomeText), when the install returns.
#pragma once
#include <cstdint>
#include <string>

#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace packages {

enum class InstallFailure {
  kNone,
  // Before anything is fetched.
  kCommunityNotSet,
  kNotSignedIn,
  kSimulatorRunning,  // `program`
  // The download.
  kAccessDenied,
  kDownloadIncomplete,
  kNoSpaceForDownload,  // `needed` (the announced length), `available`
  kCannotWriteDownload,
  kDownloadFailed,  // `code`: the HTTP status, 0 when none was obtained
  // The server (a slicing cache being refreshed) sent parts of two versions of the file.
  kMixedVersions,
  kNotAZip,
  // The extraction and the swap.
  kUnsafeArchive,      // `verdict`
  kNoSpaceForInstall,  // `needed`, `available`
  kPathTooLong,        // `path`: the member
  kAnotherCopyInstalling,
  kCannotWriteCommunity,
  kExtractorMissing,
  kExtractionTimedOut,
  kExtractionFailed,  // `code`: the extractor's exit code
  kExtractionIncomplete,
  kReplaceFailed,
  // A swap in place failed and could not put every old file back: `path` is the first file
  // that waits (its old version kept for the recovery), `fileError` why.
  kRollBackPending,
  // A swap in place cut short left a journal that can't be read: `path` is its folder.
  kSwapRecordUnreadable,
  kMediaNotMoved,
  kBackupNotRestored,  // `path`: where the backup is kept
  kBackupCopiesKept,   // `path`: installed; the backup keeps the copies not in place
  kNotAProductArchive,
  // Installed whole, but another version than the server announced: `installedVersion`,
  // `announcedVersion` (a file server or CDN that still serves the previous file).
  kNotTheAnnouncedVersion,
  // The removal.
  kRemoveCommandFailed,  // `code`: the command's exit code
  kFolderStillExists,
  // The user paused the download: what arrived is kept for the Resume.
  kPaused,
};

struct InstallOutcome {
  InstallFailure failure = InstallFailure::kNone;
  // The installed version was there before and still is, untouched.
  bool previousKept = false;
  int code = 0;
  // Why no reply came, for kDownloadFailed without a status.
  platform::ConnectionFailure connection = platform::ConnectionFailure::kNone;
  ArchiveVerdict verdict = ArchiveVerdict::kSafe;
  // Why the file system refused, where a step of the swap failed.
  platform::FileError fileError = platform::FileError::kOk;
  std::string program;
  uint64_t needed = 0;
  uint64_t available = 0;
  std::string path;
  std::string installedVersion;
  std::string announcedVersion;
  // Why a dropped file is no product archive, where that is more than kNotAProductArchiveText.
  std::string refusal;
  // A pause: the bytes kept for the Resume, of the download's (0 when not known).
  uint64_t keptBytes = 0;
  uint64_t keptOf = 0;

  bool ok() const { return failure == InstallFailure::kNone; }
};

// What an install that the user paused returns, and the status line then says.
inline constexpr const char* kPausedText = "Paused.";

inline InstallOutcome Failed(InstallFailure failure, bool previousKept = false) {
  InstallOutcome outcome;
  outcome.failure = failure;
  outcome.previousKept = previousKept;
  return outcome;
}

// The text for the user: empty for success, else the message, ending in "The previous
// version is still installed." where that holds.
std::string OutcomeText(const InstallOutcome& outcome);

// OutcomeText, with a failure's text and cause logged once under `area` (core::LogFailure).
std::string ReportOutcome(const std::string& area, const InstallOutcome& outcome,
                          const std::string& context = "");

// What the log keeps of an outcome beyond its text: the failure's cause in words a
// developer reads ("failure 11, verdict local header differs, code 1, …").
std::string OutcomeCause(const InstallOutcome& outcome);

// The support log's area for an install of the product: "install calyra".
std::string InstallLogArea(int product);

// The text of kNotAProductArchive, which the window also shows for a dropped file.
extern const char* const kNotAProductArchiveText;

// "1.5 GB", "12 MB" (whole MB rounded up below 1 GB).
std::string SizeText(uint64_t bytes);

// "2.6 MB", "36 MB", "84 KB" (below 0.1 MB), "1.2 GB": a download's size as the user reads it.
std::string DownloadSizeText(uint64_t bytes);

// "177 of 202 MB", "0.4 of 2.6 MB", "12 of 84 KB": a part of a download in the whole's unit
// (DownloadSizeText's); the part alone ("177 MB") when the whole is not known.
std::string PartOfDownloadText(uint64_t part, uint64_t whole);

// "Update: 2.6 MB to download (of 357 MB; the rest is already installed)." and its kin;
// below 0.1 MB in KB. `fetchBytes` is everything the plan fetched or will fetch (the tail
// and the directory included); `changed` whether any member is fetched at all.
std::string PlanText(bool installed, bool sameVersion, bool changed, uint64_t fetchBytes,
                     uint64_t archiveBytes);

}  // namespace packages
