// What an offered update holds, read before the user presses Update: the new archive's
// tail and directory (the ranged update's own first steps), its manifest.json by one more
// range, the release notes in it, and what the update will download. The session and tail
// are kept, so that the Update press plans from them without reading the tail again.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packages/exclusions.h"
#include "packages/fetch.h"

namespace packages {

// The most the manifest member may take in the archive (local header, data and anything up
// to the next member): one request, never a download.
inline constexpr uint64_t kMaxManifestBytes = 64 * 1024;
// What is kept of each of the notes' texts, and of their lines: the whole notes of any
// manifest the read takes (they are shown in a field that scrolls).
inline constexpr size_t kMaxNotesBytes = kMaxManifestBytes;
inline constexpr size_t kMaxNotesLines = 2000;

// The notes of a package's manifest ("release_notes" → "neutral" → "LastUpdate" and
// "OlderHistory"), made plain text (core::PlainText); empty where absent or not text.
struct ReleaseNotes {
  std::string lastUpdate;
  std::string olderHistory;
};
ReleaseNotes ReadReleaseNotes(std::string_view manifestText);

// "20 files changed in panel/, 1 added; 2.6 MB" and its kin: the plan in a line, for an
// update whose notes say nothing. `changedByFolder` counts the changed files of each first
// folder below the package ("" for its top folder).
std::string PlanSummary(const std::vector<std::pair<std::string, size_t>>& changedByFolder,
                        size_t added, uint64_t fetchBytes);

struct UpdatePreview {
  std::string newest;     // the version it describes, as the catalog named it (normalised)
  std::string installed;  // the installed version it was planned against (normalised)
  ReleaseNotes notes;
  bool notesRead = false;   // the manifest was had (its notes may still be empty)
  std::string summary;      // PlanSummary of the plan
  uint64_t fetchBytes = 0;  // what the Update press will download
  uint64_t spentBytes = 0;  // what the preview itself downloaded
  int requests = 0;         // and in how many requests
  RangedStart start;        // the opened session, its tail grown to hold the whole directory
  std::chrono::steady_clock::time_point readAt;  // when the session was opened
};

// How long a kept session may start the Update press: a CDN's signed URL it landed on
// expires, and a file is republished, within minutes.
inline constexpr std::chrono::minutes kPreviewStartLife{5};

// Reads the preview of the product's offered update (on a worker; it reads installed files
// and the network, writes nothing). nullopt when the server does not serve ranges (no
// byte of the archive beyond the refused reply's head is read), when the update would be
// a whole download anyway, or when anything fails; the log says why.
std::optional<UpdatePreview> ReadUpdatePreview(int product, const InstallOptions& options);

// The previews kept for this run: one per product, the newest kept. Forgotten at sign-out.
void KeepUpdatePreview(int product, UpdatePreview preview);
void ForgetUpdatePreviews();

// What the row shows of the kept preview, while it still describes the offered update to
// the installed version.
struct PreviewLine {
  std::string headline;  // the notes' first line, else the plan's summary
  std::string size;      // "Update: 2.6 MB"
  std::string caption;   // "What's new in v1.2.0"
  std::string fullText;  // the whole notes, and what the update downloads
};
std::optional<PreviewLine> CurrentPreviewLine(int product);

// The kept session and tail for the product's Update press, when they still describe the
// offered update to the installed version, were read less than kPreviewStartLife ago, and no
// earlier download is being continued; taken once (a second install reads the tail again).
bool TakePreviewStart(int product, RangedStart* start);

}  // namespace packages
