/*
 * Reads an offered update before the user presses Update. It fetches the archive's tail by range,
 * plans the ranged install from the directory in it, and fetches manifest.json by one more range.
 * It turns the release notes and plan into text, keeping the opened session and grown tail in the
 * preview. Previews live in a process-wide map, one per product, guarded by one mutex.
 * CurrentPreviewLine and TakePreviewStart use a kept preview only while the catalog's newest
 * version and the installed version still equal the ones it was read against.
 */
#include "packages/update_preview.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_util.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "net/account.h"
#include "packages/catalog.h"
#include "packages/range_fetcher.h"
#include "packages/ranged_update.h"
#include "platform/fs.h"

namespace packages {

namespace {

// A manifest is a few kilobytes; a member that inflates to more is not read.
constexpr uint64_t kMaxManifestSize = 1 << 20;
// The directory kept with the tail for the Update press: a glider's is a few hundred KB.
constexpr uint64_t kMaxKeptTail = 16 << 20;

const char kArea[] = "what's new";

// A deflated or stored member's data made whole and checked against its directory entry.
bool Unpack(const ZipEntry& entry, std::string_view data, std::string* text) {
  // entry.size comes from the directory, so a member claiming more than 1 MiB is refused before
  // any buffer of that size is allocated.
  if (entry.size > kMaxManifestSize) return false;
  if (entry.method == 0) {
    *text = std::string(data);
  } else if (entry.method == 8) {
    // The output buffer is exactly the declared size and inflate runs once with Z_FINISH, so a
    // member that inflates to more or less than declared cannot reach Z_STREAM_END with that
    // count.
    text->assign(static_cast<size_t>(entry.size), '\0');
    z_stream zip{};
    // Negative window bits select raw deflate without a zlib header, as ZIP members store it.
    if (inflateInit2(&zip, -MAX_WBITS) != Z_OK) return false;
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zip.avail_in = static_cast<uInt>(data.size());
    zip.next_out = reinterpret_cast<Bytef*>(text->data());
    zip.avail_out = static_cast<uInt>(text->size());
    const int rc = inflate(&zip, Z_FINISH);
    const uLong produced = zip.total_out;
    inflateEnd(&zip);
    if (rc != Z_STREAM_END || produced != entry.size) return false;
  } else {
    return false;
  }
  // Both methods end here: the length must match the directory and the CRC-32 of the whole text
  // must equal the directory's crc.
  return text->size() == entry.size && crc32(0, reinterpret_cast<const Bytef*>(text->data()),
                                             static_cast<uInt>(text->size())) == entry.crc;
}

// The manifest member's bytes by one range (or from the tail), unpacked; false when it is
// missing, larger than one small request, or does not check.
bool ReadManifest(const RangedPlanning& planning, const std::string& packageFolder,
                  const ArchiveReader& read, std::string* text) {
  // Only the manifest at the package's top folder is looked for; one deeper down is not found.
  const std::string name = packageFolder + "/manifest.json";
  const auto found = std::find_if(planning.entries.begin(), planning.entries.end(),
                                  [&name](const ZipEntry& entry) { return entry.name == name; });
  if (found == planning.entries.end()) return false;
  // The read ends at the nearest local header after the manifest's, or at the directory, so it
  // covers the header, the data and any descriptor. For example, a manifest at 1000 followed by a
  // member at 4000 is read as 3000 bytes.
  uint64_t end = planning.directoryOffset;
  for (const ZipEntry& entry : planning.entries) {
    if (entry.localHeaderOffset > found->localHeaderOffset)
      end = std::min(end, entry.localHeaderOffset);
  }
  // The first test only holds when the directory does not lie after the manifest's header; either
  // way nothing is requested.
  if (end <= found->localHeaderOffset || end - found->localHeaderOffset > kMaxManifestBytes) {
    core::LogInfo(kArea, "the manifest takes more than " + std::to_string(kMaxManifestBytes) +
                             " bytes of the archive: not read");
    return false;
  }
  std::string bytes;
  if (!read(found->localHeaderOffset, static_cast<size_t>(end - found->localHeaderOffset),
            &bytes)) {
    return false;
  }
  // The fixed 30 bytes give the name and extra lengths; a result of 0 means fewer than 30 bytes
  // came back.
  const size_t headerLength = LocalHeaderLength(bytes.substr(0, 30));
  uint64_t dataOffset = 0;
  // The local header must agree with the directory entry, and the compressed data must lie wholly
  // inside the bytes read, before the substring below is taken.
  if (headerLength == 0 || headerLength > bytes.size() ||
      CheckLocalHeader(*found, bytes.substr(0, headerLength), &dataOffset) !=
          ArchiveVerdict::kSafe ||
      headerLength + found->compressedSize > bytes.size()) {
    return false;
  }
  return Unpack(*found, std::string_view(bytes).substr(headerLength, found->compressedSize), text);
}

// The plan in a line: its changed files by first folder, the added ones.
std::string SummaryOf(const RangedPlanning& planning, const std::string& packageFolder) {
  // written and installedFiles are read as parallel by index; operator[] on an entry not listed
  // yields false, so such a piece counts as added.
  std::map<const ZipEntry*, bool> present;
  for (size_t i = 0; i < planning.written.size(); ++i) {
    present[planning.written[i]] = planning.installedFiles[i].present;
  }
  std::map<std::string, size_t> changed;
  size_t added = 0;
  for (const RangeRequest& request : planning.plan->requests) {
    for (const RangePiece& piece : request.pieces) {
      if (!present[piece.entry]) {
        ++added;
        continue;
      }
      // Strips the package folder and its slash: "pkg/panel/a.txt" counts under "panel", and
      // "pkg/a.txt" under "" for the top folder.
      const std::string inside = piece.entry->name.substr(packageFolder.size() + 1);
      const size_t slash = inside.find('/');
      ++changed[slash == std::string::npos ? "" : inside.substr(0, slash)];
    }
  }
  // The map hands folders over in sorted order, which decides which folder wins a tie in
  // PlanSummary.
  return PlanSummary({changed.begin(), changed.end()}, added, planning.plan->fetchBytes);
}

struct Kept {
  std::mutex mutex;
  std::map<int, UpdatePreview> previews;
};
// Never destroyed: a what's-new worker may still end while the program exits.
Kept& KeptPreviews() {
  static Kept* const kept = new Kept;
  return *kept;
}

// The kept preview still describes the update the row offers to what is installed.
bool StillHolds(int product, const UpdatePreview& preview) {
  // Normalised strings are compared, so a catalog refresh to a newer version or a change to the
  // install makes the kept preview stop applying.
  return preview.newest == NormalizeVersion(core::CurrentNewestVersion(product)) &&
         preview.installed == NormalizeVersion(ReadInstalledVersion(product));
}

}  // namespace

ReleaseNotes ReadReleaseNotes(std::string_view manifestText) {
  ReleaseNotes notes;
  const std::optional<core::Json> json = core::ParseJsonDocument(manifestText);
  // Each missing or mistyped level returns whatever notes were read so far, here none; the two
  // texts are looked up independently.
  if (!json || !json->is_object()) return notes;
  const auto found = json->find("release_notes");
  if (found == json->end() || !found->is_object()) return notes;
  const auto neutral = found->find("neutral");
  if (neutral == found->end() || !neutral->is_object()) return notes;
  std::string text;
  if (core::LookupString(*neutral, "LastUpdate", "", &text)) {
    notes.lastUpdate = core::PlainText(text, kMaxNotesBytes, kMaxNotesLines);
  }
  if (core::LookupString(*neutral, "OlderHistory", "", &text)) {
    notes.olderHistory = core::PlainText(text, kMaxNotesBytes, kMaxNotesLines);
  }
  return notes;
}

std::string PlanSummary(const std::vector<std::pair<std::string, size_t>>& changedByFolder,
                        size_t added, uint64_t fetchBytes) {
  // most keeps the first folder with the strictly greatest count. {("",2),("panel",20)} with 1
  // added gives "22 files changed, most in panel/, 1 added", since two folders were listed.
  size_t changed = 0;
  const std::pair<std::string, size_t>* most = nullptr;
  for (const auto& folder : changedByFolder) {
    changed += folder.second;
    if (!most || folder.second > most->second) most = &folder;
  }
  const auto files = [](size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
  };
  std::string text;
  if (changed > 0) {
    text = files(changed) + " changed";
    // When the top folder has the most changes, no folder is named.
    if (!most->first.empty()) {
      text += (changedByFolder.size() == 1 ? " in " : ", most in ") + most->first + "/";
    }
  }
  // Added files alone read "3 files added"; after changed files they read ", 3 added".
  if (added > 0)
    text += text.empty() ? files(added) + " added" : ", " + std::to_string(added) + " added";
  if (text.empty()) text = "No file changed";
  // The tail that was read may hold all of a small update.
  return fetchBytes == 0 ? text : text + "; " + DownloadSizeText(fetchBytes);
}

std::optional<UpdatePreview> ReadUpdatePreview(int product, const InstallOptions& options) {
  UpdatePreview preview;
  preview.newest = NormalizeVersion(core::CurrentNewestVersion(product));
  preview.installed = NormalizeVersion(ReadInstalledVersion(product));
  // Only a newest version strictly above the installed one, with both known, gets a preview.
  if (preview.newest.empty() || preview.installed.empty() ||
      CompareVersions(preview.newest, preview.installed) != 1) {
    return std::nullopt;
  }
  const std::string area = InstallLogArea(product);
  // The Update press continues that download instead of planning.
  if (platform::PathExists(DownloadPartialPath(product))) {
    core::LogInfo(area, "what's new not read: an earlier download is being continued");
    return std::nullopt;
  }

  // start is part of the returned preview, so the session and tail fetched here travel with it
  // into KeepUpdatePreview.
  RangedStart& start = preview.start;
  start.tailBytes = kTailBytes;
  net::TailRequest tail;
  tail.bytes = kTailBytes;
  tail.session = &start.session;
  tail.onBody = [&start](const char* data, size_t size) {
    start.tail.append(data, size);
    return true;
  };
  const std::string path = net::kDownloadPathPrefix + std::string(kProducts[product].key);
  int rc = net::FetchTail(path, &tail);
  preview.requests = 1;
  // Only a 206 reply counts. Before the retry the tail and session are reset, so the second
  // reply's bytes are not appended to the first's; tail.session still points at the same object.
  if (rc == 206 && start.session.changedAMomentAgo) {
    // As the install does: the same server's ETag is strong once a second has passed.
    start.tail.clear();
    start.session = net::RangeSession();
    std::this_thread::sleep_for(DownloadRetries().weakValidatorPause);
    rc = net::FetchTail(path, &tail);
    ++preview.requests;
  }
  if (rc != 206) {
    core::LogInfo(area,
                  rc == net::kRangeNotHonoured
                      ? std::string("what's new not read: the server does not send ranges")
                      : "what's new not read: the tail's request ended with " + std::to_string(rc));
    return std::nullopt;
  }
  start.opened = true;
  // The steady clock is used so that TakePreviewStart's age check is not moved by wall-clock
  // changes.
  preview.readAt = std::chrono::steady_clock::now();
  preview.spentBytes = start.tail.size();

  // Bytes fetched below the tail join it, so that the Update press has the whole directory.
  RemoteArchive remote{start.session, start.tail};
  const ArchiveReader read = [&](uint64_t offset, size_t size, std::string* bytes) {
    const uint64_t tailStart = remote.tailStart();
    // Only reads below the tail's start cost a request; reads inside the tail are counted as
    // served by it.
    if (offset < tailStart) ++preview.requests;
    if (!remote.Read(offset, size, bytes)) return false;
    // Only the part below the tail is prepended, and only when the read reaches the tail and the
    // kept tail stays within 16 MiB. A read of 250000 bytes at 700000 with the tail at 900000
    // prepends 200000 bytes.
    if (offset < tailStart && offset + size >= tailStart &&
        start.tail.size() + (tailStart - offset) <= kMaxKeptTail) {
      start.tail.insert(0, *bytes, 0, static_cast<size_t>(tailStart - offset));
    }
    return true;
  };
  RangedPlanning planning;
  RangedFallbackReason why;
  const RangedPlanEnd end =
      PlanRangedInstall(product, ExclusionPatterns(product, options), /*installed=*/true, read,
                        start.session.total, remote.tailStart(), nullptr, &planning, &why);
  if (end != RangedPlanEnd::kPlanned) {
    // Bytes spent are added even when planning stops, so the log line is the only report of a
    // failed preview's cost.
    preview.spentBytes += remote.fetched;
    core::LogInfo(area, "what's new not read: " + (end == RangedPlanEnd::kUnsafe
                                                       ? std::string("the directory is refused")
                                                       : why.words));
    return std::nullopt;
  }
  std::string manifest;
  // A missing or unverifiable manifest still yields a preview; notesRead stays false and the
  // summary stands in for the notes.
  preview.notesRead = ReadManifest(planning, kProducts[product].packageFolder, read, &manifest);
  if (preview.notesRead) preview.notes = ReadReleaseNotes(manifest);
  preview.spentBytes += remote.fetched;
  preview.fetchBytes = planning.plan->fetchBytes;
  preview.summary = SummaryOf(planning, kProducts[product].packageFolder);
  core::LogInfo(area, "what's new read for v" + core::LogField(preview.newest, 64) + ": " +
                          std::to_string(preview.spentBytes) + " bytes in " +
                          std::to_string(preview.requests) + " request(s); notes " +
                          (!preview.notesRead                 ? "not had"
                           : preview.notes.lastUpdate.empty() ? "empty"
                                                              : "read") +
                          "; the update: " + preview.summary);
  return preview;
}

void KeepUpdatePreview(int product, UpdatePreview preview) {
  Kept& kept = KeptPreviews();
  std::lock_guard<std::mutex> lock(kept.mutex);
  // Replaces any earlier preview of the same product.
  kept.previews[product] = std::move(preview);
}

void ForgetUpdatePreviews() {
  Kept& kept = KeptPreviews();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.previews.clear();
}

std::optional<PreviewLine> CurrentPreviewLine(int product) {
  std::string newest;
  ReleaseNotes notes;
  std::string summary;
  uint64_t fetchBytes = 0;
  {
    // Fields are copied under the lock and the text is built after it is released.
    Kept& kept = KeptPreviews();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const auto found = kept.previews.find(product);
    if (found == kept.previews.end() || !StillHolds(product, found->second)) return std::nullopt;
    newest = found->second.newest;
    notes = found->second.notes;
    summary = found->second.summary;
    fetchBytes = found->second.fetchBytes;
  }
  PreviewLine line;
  const std::vector<std::string_view> lines = core::SplitLines(notes.lastUpdate);
  // The headline is the notes' first line, falling back to the plan summary when the notes are
  // empty.
  line.headline = lines.empty() ? summary : std::string(lines.front());
  line.size = fetchBytes == 0 ? "Update: nothing more to download"
                              : "Update: " + DownloadSizeText(fetchBytes);
  line.caption = "What's new in v" + newest;
  line.fullText = notes.lastUpdate.empty() ? summary : notes.lastUpdate;
  if (!notes.olderHistory.empty()) line.fullText += "\n\nEarlier:\n" + notes.olderHistory;
  // The text ends with, for example, "Update: 2.6 MB to download.", or with "Update: nothing more
  // to download." when the tail already held everything.
  line.fullText += "\n\n" + (fetchBytes == 0 ? line.size : line.size + " to download") + ".";
  return line;
}

bool TakePreviewStart(int product, RangedStart* start) {
  Kept& kept = KeptPreviews();
  std::lock_guard<std::mutex> lock(kept.mutex);
  const auto found = kept.previews.find(product);
  if (found == kept.previews.end() || !found->second.start.opened ||
      !StillHolds(product, found->second) || platform::PathExists(DownloadPartialPath(product))) {
    return false;
  }
  if (std::chrono::steady_clock::now() - found->second.readAt > kPreviewStartLife) {
    core::LogInfo(InstallLogArea(product),
                  "what's new read its tail too long ago to start from: reading it again");
    // The stale session is dropped but the preview stays, so the row keeps showing its notes while
    // the install reads the tail again.
    found->second.start = RangedStart();
    return false;
  }
  *start = std::move(found->second.start);
  // The slot gets a fresh RangedStart after the move, so the same session is not handed out twice.
  found->second.start = RangedStart();
  return true;
}

}  // namespace packages
