/*
 * Keeps the custom track list in memory under gListMutex, with a generation counter that moves
 * when the list is replaced, grows, or has a removal asked of it. Loading keeps only stored paths
 * that still exist and are no folders. AddTracks and RemoveTracks change the list under the lock
 * and save it after releasing the lock.
 */
#include "media/media_list.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/json_util.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/fs.h"

namespace media {

namespace {

// Thousands of tracks' paths; a longer file is no list of this program's.
constexpr size_t kMaxListBytes = 4u << 20;

// The list; workers take copies. Changed under its lock, the generation with it.
std::mutex gListMutex;
std::vector<CustomMediaEntry> gTracks;
std::atomic<uint64_t> gGeneration{0};

bool IsTrackFile(const std::string& path) {
  return platform::PathExists(path) && !platform::IsDirectory(path);
}

}  // namespace

std::string CustomMediaListPath() { return core::AppDataFilePath("custom_media_files.json"); }

std::string TitleFromPath(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last dot counts: "C:\m\song.live.mp3" gives "song.live". The folder is cut first, so
  // a dot in a folder name is ignored, and a name without a dot stays whole.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void LoadCustomMedia() {
  std::vector<CustomMediaEntry> entries;
  std::string text;
  const std::string path = CustomMediaListPath();
  platform::RemoveStaleTemporaries(path);
  // On any failure (no path, unreadable file, not an array), entries stays empty, so the list in
  // memory is cleared rather than kept.
  if (!path.empty() && platform::ReadFileBytes(path, &text)) {
    const std::optional<core::Json> root = core::ParseJsonPrefix(text, kMaxListBytes);
    if (root && root->is_array()) {
      for (const core::Json& item : *root) {
        if (!item.is_string()) continue;
        const std::string file = item.get<std::string>();
        if (!IsTrackFile(file)) continue;
        entries.push_back({file, TitleFromPath(file)});
      }
    }
  }
  std::lock_guard<std::mutex> lock(gListMutex);
  gTracks = std::move(entries);
  ++gGeneration;
}

void SaveCustomMedia() {
  const std::string path = CustomMediaListPath();
  if (path.empty()) return;
  core::Json list = core::Json::array();
  // The snapshot is taken under the list lock and written outside it. Titles are not stored;
  // loading rebuilds them from the paths.
  for (const CustomMediaEntry& entry : CustomMediaSnapshot()) list.push_back(entry.path);
  platform::CreateDirectories(core::ParentFolder(path));
  core::WriteTextFile(path, core::DumpJsonPretty(list));
}

void LoadSettingsAndCustomMedia() {
  if (core::LoadSettings()) LoadCustomMedia();
}

void ReplaceCustomMedia(std::vector<CustomMediaEntry> entries) {
  std::lock_guard<std::mutex> lock(gListMutex);
  gTracks = std::move(entries);
  ++gGeneration;
}

std::vector<CustomMediaEntry> CustomMediaSnapshot() {
  std::lock_guard<std::mutex> lock(gListMutex);
  return gTracks;
}

uint64_t CustomMediaGeneration() { return gGeneration.load(); }

AddedTracks AddTracks(const std::vector<std::string>& paths) {
  AddedTracks result;
  {
    std::lock_guard<std::mutex> lock(gListMutex);
    for (const std::string& path : paths) {
      if (!IsTrackFile(path)) {
        result.refused.push_back(path);
        continue;
      }
      const bool known = std::any_of(
          gTracks.begin(), gTracks.end(),
          [&](const CustomMediaEntry& entry) { return platform::SamePath(entry.path, path); });
      if (known) continue;
      gTracks.push_back({path, TitleFromPath(path)});
      result.titles.push_back(TitleFromPath(path));
    }
    // Duplicates and refused paths alone change neither the generation nor the file.
    if (!result.titles.empty()) ++gGeneration;
  }
  // Called after the lock is released, because SaveCustomMedia takes the same non-recursive mutex
  // through CustomMediaSnapshot.
  if (!result.titles.empty()) SaveCustomMedia();
  return result;
}

bool RemoveTracks(const std::vector<int>& positions) {
  bool empty;
  {
    std::lock_guard<std::mutex> lock(gListMutex);
    std::vector<int> sorted = positions;
    // Highest positions go first, so each erase leaves the lower positions pointing at the entries
    // asked for, and unique stops a repeat from removing a second entry. For example, {0, 2, 2} on
    // [a, b, c] erases 2 and then 0, leaving [b].
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int position : sorted) {
      if (position >= 0 && static_cast<size_t>(position) < gTracks.size()) {
        gTracks.erase(gTracks.begin() + position);
      }
    }
    empty = gTracks.empty();
    // Moves even when no position was valid.
    ++gGeneration;
  }
  SaveCustomMedia();
  return empty;
}

}  // namespace media
