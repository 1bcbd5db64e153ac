// Installing, updating and removing products in the Community folder.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "net/transport.h"
#include "platform/process.h"

// Which optional components of the main glider are installed: 0 media files, 1 the Rans
// S6 tow plane, 2 + k NAV voice k. Ignored for the other products.
struct InstallOptions {
  std::array<bool, 18> flags;
  InstallOptions() { flags.fill(true); }
};
inline constexpr int kOptionMedia = 0;
inline constexpr int kOptionTowPlane = 1;
inline constexpr int kOptionFirstVoice = 2;

// Where an older version backed up the user's custom media during an install, below the
// Community folder.
inline constexpr const char* kCustomMediaBackup = "\\.orvane_custmedia_tmp";

// Runs a system tool hidden, waiting at most `limitMs`: its exit code, or
// platform::kCommandNotStarted / kCommandTimedOut.
int RunCommand(const platform::SystemCommand& command, uint32_t limitMs);

// The --exclude patterns for the options, in the order tar receives them.
std::vector<std::string> ExclusionPatterns(int product, const InstallOptions& options);

// "<temp folder>orvane_download_<key>.part": where the product's download is written and
// kept while it is not whole, so that a later install continues it (the note of what it is
// the start of lies beside it).
std::string DownloadPartialPath(int product);

// "Microsoft Flight Simulator is running (<program>). Close it, then try again."
std::string SimulatorRunningText(const std::string& program);

// The simulator's program when it runs ("FlightSimulator2024.exe"), else empty. Installing
// or removing under a running simulator would replace files it has open.
std::string RunningSimulator();

// Finishes or rolls back what an install or removal that was killed left in the Community
// folder: a package folder set aside comes back when no new one took its place, staging
// and set-aside folders of ended runs go, and temporary archives of ended runs are deleted.
// A custom media backup folder is left alone. Safe to call at any time.
void RecoverInterruptedInstalls();

// A line that names the phase an install is in ("Extracting…"), called on the worker.
using PhaseCallback = std::function<void(const std::string&)>;

// Downloads the product's archive (continuing a download an earlier install left; a cut
// connection is tried again a few times, each time continuing), checks it and extracts
// it. Empty on success, else the text for the user. Runs on the product's install worker.
std::string InstallProduct(int product, const InstallOptions& options, ProgressCallback progress,
                           const PhaseCallback& phase = nullptr);

// Replaces the package folder with the archive's content, keeping the user's custom media
// of the main glider: checks the archive, extracts it into a staging folder beside the
// package, checks what was written and only then swaps the folders. Any failure before
// the swap leaves the installed version and the media as they were. Deletes the archive.
// Empty on success, else the text for the user.
std::string ExtractProductArchive(int product, const InstallOptions& options,
                                  const std::string& archivePath);

// The product an archive holds: the one whose package folder its members live in, or -1
// when it is none of the three (or no readable archive).
int ProductOfArchive(const std::string& archivePath);

// Installs the product from an archive the user already has (downloaded by hand, say):
// the same checks, pre-flight and staged swap as after a download, without signing in. The
// user's file stays. Empty on success, else the text for the user.
std::string InstallFromLocalArchive(int product, const InstallOptions& options,
                                    const std::string& archivePath,
                                    const PhaseCallback& phase = nullptr);

// "This archive holds none of the three products. Nothing was changed."
extern const char* const kNotAProductArchiveText;

// Runs the removal command for "community\<folderName>"; returns its exit code, -1 or -2.
int RemovePackageFolder(const std::string& folderName);

// Removes the product's package folder (and for product 2 the extra folders) and checks
// that it is gone. Empty on success, else the text for the user.
std::string RemoveProduct(int product);
