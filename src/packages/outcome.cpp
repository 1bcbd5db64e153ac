/*
 * Turns an InstallOutcome into the words the user reads and the cause the log keeps, and formats
 * byte counts for status lines and plan summaries. FailureText picks one message per failure and
 * fills in the outcome's fields. OutcomeText adds the previous-version note, and ReportOutcome
 * pairs that text with OutcomeCause, which names the failure and every field that is set, logging
 * the two only on failure. SizeText serves the failure messages; DownloadSizeText,
 * PartOfDownloadText and PlanText share one choice of units for download progress and plans.
 */
#include "packages/outcome.h"

#include <cstdio>
#include <iterator>

#include "core/log.h"
#include "net/transport.h"
#include "packages/catalog.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace packages {

const char* const kNotAProductArchiveText =
    "This archive holds none of the three products. Nothing was changed.";

// Binary units: from 1 GiB up, one decimal of GB; below that, whole MB rounded up, so 12 MiB plus
// one byte reads "13 MB" and 0 bytes "0 MB".
std::string SizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
  } else {
    std::snprintf(text, sizeof text, "%llu MB",
                  static_cast<unsigned long long>((bytes + (1ull << 20) - 1) >> 20));
  }
  return text;
}

namespace {

// Each enumerator has its own case; the empty return after the switch is reached only by a value
// outside the enumeration.
std::string FailureText(const InstallOutcome& o) {
  switch (o.failure) {
    case InstallFailure::kNone:
      return "";
    case InstallFailure::kCommunityNotSet:
      return "Community folder not set.";
    case InstallFailure::kNotSignedIn:
      return "Please sign in to install.";
    case InstallFailure::kSimulatorRunning:
      return "Microsoft Flight Simulator is running (" + o.program + "). Close it, then try again.";
    case InstallFailure::kAccessDenied:
      return "Download access denied (401). Please contact support if this persists.";
    case InstallFailure::kDownloadIncomplete:
      return "Download incomplete. Please try again.";
    case InstallFailure::kMixedVersions:
      return "The download server sent parts of two different versions of the file (its "
             "cache is being refreshed). Try again in a few minutes.";
    case InstallFailure::kNoSpaceForDownload:
      return "Not enough free space in the temporary folder for the download: it needs " +
             SizeText(o.needed) + " and " + SizeText(o.available) + " are free.";
    case InstallFailure::kCannotWriteDownload:
      return "Cannot write download to temp folder.";
    case InstallFailure::kDownloadFailed:
      // With no HTTP status obtained, the message comes from the connection failure instead of a
      // code.
      if (o.code == 0) return net::CannotReachText(o.connection);
      return "Download failed (HTTP " + std::to_string(o.code) + ").";
    case InstallFailure::kNotAZip:
      return "Invalid download (not a ZIP).";
    case InstallFailure::kUnsafeArchive:
      return "Invalid download (damaged or unsafe archive).";
    case InstallFailure::kNoSpaceForInstall:
      return "Not enough free space for the installation: it needs " + SizeText(o.needed) +
             " on the Community folder's drive and " + SizeText(o.available) + " are free.";
    case InstallFailure::kPathTooLong:
      return "The archive holds a path longer than Windows allows (260 characters) in this "
             "Community folder: " +
             o.path + ". Nothing was changed.";
    case InstallFailure::kAnotherCopyInstalling:
      return "Another copy of the installer is installing this product.";
    case InstallFailure::kCannotWriteCommunity:
      return "Cannot write to the Community folder.";
    case InstallFailure::kExtractorMissing:
      return platform::kExtractorMissingText;
    case InstallFailure::kExtractionTimedOut:
      return "Extraction timed out.";
    case InstallFailure::kExtractionFailed:
      return "Extraction failed (exit " + std::to_string(o.code) + ").";
    case InstallFailure::kExtractionIncomplete:
      return "Extraction incomplete: not every file of the archive was written.";
    case InstallFailure::kReplaceFailed:
      return "Could not replace the installed version (a file may be in use by MSFS).";
    case InstallFailure::kRollBackPending:
      return "The update stopped: " + platform::NativePath(o.path) +
             " is in use. Close MSFS and any program using it; the previous version is put "
             "back then (or at the next start).";
    case InstallFailure::kSwapRecordUnreadable:
      return "An update was cut short and its record can't be read (" +
             platform::NativePath(o.path) +
             "): some files may be wrong. Press again to check every file and repair them.";
    case InstallFailure::kMediaNotMoved:
      return "Could not move your custom media into the new version.";
    case InstallFailure::kBackupNotRestored:
      return "Installed, but your custom media could not be put back. It is kept in " +
             platform::NativePath(o.path) + ".";
    case InstallFailure::kBackupCopiesKept:
      return "Installed. An older backup of your custom media held other versions of some "
             "tracks: the whole ones are in place, the others are kept in " +
             platform::NativePath(o.path) + ".";
    case InstallFailure::kNotAProductArchive:
      // A dropped file's own refusal wins; an empty one, as an archive of another product gets,
      // falls back to the shared text.
      return o.refusal.empty() ? kNotAProductArchiveText : o.refusal;
    case InstallFailure::kNotTheAnnouncedVersion:
      return "Installed v" + o.installedVersion + ", but the server announced v" +
             o.announcedVersion +
             ": the new version may not be published everywhere yet. Try again in a few "
             "minutes.";
    case InstallFailure::kRemoveCommandFailed:
      return "Remove command failed (exit " + std::to_string(o.code) + ").";
    case InstallFailure::kFolderStillExists:
      return "Folder still exists; may be in use by MSFS.";
    case InstallFailure::kPaused:
      return kPausedText;
  }
  return "";
}

}  // namespace

// Starts from the failure's words, then appends, in a fixed order, each field that differs from
// its default. Example: kUnsafeArchive (index 11) with verdict local header differs and code 1
// gives "unsafe archive, verdict local header differs, code 1".
std::string OutcomeCause(const InstallOutcome& o) {
  // In the order of InstallFailure.
  static const char* const kFailures[] = {"none",
                                          "Community folder not set",
                                          "not signed in",
                                          "simulator running",
                                          "download access denied",
                                          "download incomplete",
                                          "no space for the download",
                                          "download not writable",
                                          "download failed",
                                          "two versions mixed by the server",
                                          "download not a ZIP",
                                          "unsafe archive",
                                          "no space for the install",
                                          "path too long",
                                          "another copy installing",
                                          "Community folder not writable",
                                          "extractor missing",
                                          "extraction timed out",
                                          "extraction failed",
                                          "extraction incomplete",
                                          "replace failed",
                                          "roll-back pending",
                                          "swap record unreadable",
                                          "media not moved",
                                          "backup not restored",
                                          "backup copies kept",
                                          "not a product archive",
                                          "not the announced version",
                                          "remove command failed",
                                          "folder still exists",
                                          "paused"};
  // Indexed by the verdict's value, so its order must follow ArchiveVerdict's.
  static const char* const kVerdicts[] = {"safe",          "unreadable",
                                          "unsafe member", "local header differs",
                                          "hidden data",   "forbidden extra field",
                                          "too large"};
  // Ties the table's length to kPaused, the last failure, so an enumerator added before it without
  // its words stops the build.
  static_assert(std::size(kFailures) == static_cast<size_t>(InstallFailure::kPaused) + 1);
  const auto index = static_cast<size_t>(o.failure);
  // A value past the table reads "failure" instead of indexing out of it.
  std::string cause = index < std::size(kFailures) ? kFailures[index] : "failure";
  if (o.verdict != ArchiveVerdict::kSafe) {
    cause += ", verdict " + std::string(kVerdicts[static_cast<int>(o.verdict)]);
  }
  if (o.code != 0) cause += ", code " + std::to_string(o.code);
  if (o.fileError != platform::FileError::kOk) {
    cause += ", file error " + std::string(platform::FileErrorName(o.fileError));
  }
  if (o.connection != platform::ConnectionFailure::kNone) {
    cause += ", " + std::string(net::ConnectionFailureWords(o.connection));
  }
  // Either count being nonzero logs both, as exact bytes and not rounded like the user's text.
  if (o.needed != 0 || o.available != 0) {
    cause +=
        ", needed " + std::to_string(o.needed) + " B, free " + std::to_string(o.available) + " B";
  }
  if (!o.path.empty()) cause += ", path " + o.path;
  if (!o.program.empty()) cause += ", program " + o.program;
  // Either version being set logs both, so an empty one shows as a blank after its label.
  if (!o.installedVersion.empty() || !o.announcedVersion.empty()) {
    cause += ", installed " + o.installedVersion + ", announced " + o.announcedVersion;
  }
  return cause;
}

std::string InstallLogArea(int product) { return std::string("install ") + kProducts[product].key; }

std::string ReportOutcome(const std::string& area, const InstallOutcome& outcome,
                          const std::string& context) {
  // The text is made once, then logged and returned; success logs nothing here and returns an
  // empty string.
  const std::string text = OutcomeText(outcome);
  if (!outcome.ok()) core::LogFailure(area, text, OutcomeCause(outcome), context);
  return text;
}

std::string OutcomeText(const InstallOutcome& outcome) {
  std::string text = FailureText(outcome);
  // The note is added only to a failure, never to the empty text of success.
  if (!outcome.ok() && outcome.previousKept) text += " The previous version is still installed.";
  return text;
}

std::string DownloadSizeText(uint64_t bytes) {
  char text[32];
  const double mb = static_cast<double>(bytes) / (1 << 20);
  // From 1 GiB up, the text is SizeText's one-decimal GB.
  if (bytes >= (1ull << 30)) return SizeText(bytes);
  // The cutoff is 104857 bytes, a tenth of a MiB rounded down by integer division; below it KB are
  // rounded up, so 86017 bytes read "85 KB".
  if (bytes < (1u << 20) / 10) {  // "0.0 MB" would say nothing is fetched
    std::snprintf(text, sizeof text, "%llu KB",
                  static_cast<unsigned long long>((bytes + 1023) / 1024));
  } else {
    // One decimal below 10 MB and whole MB from there, both rounded to nearest: 2,726,298 bytes
    // read "2.6 MB" and 37,748,736 bytes "36 MB".
    std::snprintf(text, sizeof text, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
  }
  return std::string(text);
}

std::string PartOfDownloadText(uint64_t part, uint64_t whole) {
  // A whole of 0 stands for an unknown size, so only the part is shown.
  if (whole == 0) return DownloadSizeText(part);
  // Clamped so the part never reads more than the whole.
  part = std::min(part, whole);
  char text[48];
  const auto in = [](uint64_t bytes, double unit) { return static_cast<double>(bytes) / unit; };
  // The unit is chosen by the whole alone, so both numbers share it even when the part is far
  // smaller.
  if (whole >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f of %.1f GB", in(part, 1ull << 30),
                  in(whole, 1ull << 30));
  } else if (whole < (1u << 20) / 10) {
    // The part is rounded down and the whole up, so any part short of the whole reads less than
    // it: 86,016 of 86,017 bytes gives "84 of 85 KB".
    std::snprintf(text, sizeof text, "%llu of %llu KB",
                  static_cast<unsigned long long>(part / 1024),
                  static_cast<unsigned long long>((whole + 1023) / 1024));
  } else {
    const double mb = in(whole, 1 << 20);
    // The whole decides the decimals for both: 419,430 of 2,726,298 bytes gives "0.4 of 2.6 MB".
    std::snprintf(text, sizeof text, mb < 10 ? "%.1f of %.1f MB" : "%.0f of %.0f MB",
                  in(part, 1 << 20), mb);
  }
  return text;
}

std::string PlanText(bool installed, bool sameVersion, bool changed, uint64_t fetchBytes,
                     uint64_t archiveBytes) {
  const auto size = DownloadSizeText;
  // A product that isn't installed reads Install, one installed at the same version reads Repair,
  // and any other case reads Update.
  const std::string word = !installed ? "Install" : sameVersion ? "Repair" : "Update";
  // When no member is fetched, no sizes are shown at all.
  if (!changed) return word + ": nothing to download (every file is already installed).";
  // For an install, what isn't fetched is the unticked parts; for an update or repair, it is the
  // files already in place.
  return word + ": " + size(fetchBytes) + " to download (of " + size(archiveBytes) +
         (installed ? "; the rest is already installed)." : "; the unticked parts are left out).");
}

}  // namespace packages
