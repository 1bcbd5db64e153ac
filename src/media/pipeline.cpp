#include "media/pipeline.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/glider_layout.h"
#include "media/audio_files.h"
#include "media/media_list.h"
#include "media/package_files.h"
#include "media/waveform.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace {

std::mutex gRunMutex;

bool IsMp3(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".mp3";
}

// A temporary WAV that no other run uses, even in another process.
std::string TemporaryWavPath() {
  static std::atomic<unsigned> counter{0};
  static const unsigned stamp = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&counter) ^
                                                      static_cast<uintptr_t>(time(nullptr)));
  return platform::TempFolder() + "orvane_custom_tmp_" + std::to_string(stamp) + "_" +
         std::to_string(counter.fetch_add(1)) + ".wav";
}

void UpsertIfPresent(const std::string& manifest, const std::string& file,
                     const std::string& entry) {
  uint64_t size = 0;
  uint64_t time = 0;
  if (platform::FileSizeAndTime(file, &size, &time)) LayoutUpsertFile(manifest, entry, size, time);
}

void SetSizeIfPresent(const std::string& manifest, const std::string& file,
                      const std::string& entry) {
  uint64_t size = 0;
  uint64_t time = 0;
  if (platform::FileSizeAndTime(file, &size, &time) && size > 0) {
    LayoutSetSize(manifest, entry, size);
  }
}

}  // namespace

std::string MakeTrackSlug(const std::string& title) {
  std::string slug;
  for (char c : title) {
    if (c == ' ' || c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep || (c == '-' && !slug.empty() && slug.back() == '-')) continue;
    slug.push_back(c);
  }
  if (!slug.empty() && slug.front() == '-') slug.erase(slug.begin());
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "track" : slug;
}

std::string MakeDisplayTitle(const std::string& title) {
  std::string display = title;
  bool wordStart = true;
  for (char& c : display) {
    if (c == '-' || c == '_') c = ' ';
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    wordStart = false;
  }
  return display;
}

void ClearFolderFiles(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    if (!entry.isDirectory) platform::DeleteFileAt(folder + "\\" + entry.name);
  }
}

std::string ApplyCustomMedia(const std::string& community, const StatusCallback& status) {
  std::lock_guard<std::mutex> oneRun(gRunMutex);
  const uint64_t generation = CustomMediaGeneration();
  const std::vector<CustomMediaEntry> tracks = CustomMediaSnapshot();
  // A newer list was asked for: its own run (or the clean-up) does the work.
  const auto outdated = [generation] { return CustomMediaGeneration() != generation; };
  if (tracks.empty()) return "";
  if (community.empty()) return "Community folder not set.";
  const std::string package = glider::PackagePath(community);
  if (!platform::PathExists(package)) return "Calyra 2 not found in Community folder.";

  const std::string audioFolder = glider::PackagePath(community, glider::kSoundCustomMedia);
  const std::string waveFolder = glider::PackagePath(community, glider::kWaveCustomMedia);
  const std::string manifest = glider::PackagePath(community, glider::kLayoutJson);
  platform::CreateDirectories(audioFolder);
  platform::CreateDirectories(waveFolder);
  const std::string temporaryWav = TemporaryWavPath();

  LayoutRemovePrefix(manifest, glider::kAudioEntries);
  LayoutRemovePrefix(manifest, glider::kWaveEntries);
  ClearFolderFiles(audioFolder);
  ClearFolderFiles(waveFolder);

  const std::string total = std::to_string(tracks.size());
  std::vector<std::string> slugs;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (outdated()) return "";
    const CustomMediaEntry& track = tracks[i];
    const std::string nn = TrackNumber(static_cast<int>(i + 1));
    status("Custom media: processing track " + nn + " of " + total + "...");
    const std::string slug = MakeTrackSlug(track.title);
    slugs.push_back(slug);

    const bool mp3 = IsMp3(track.path);
    std::string source = track.path;
    if (mp3) {
      status("Custom media: converting " + track.title + " to WAV...");
      if (!ConvertToWav(track.path, temporaryWav)) {
        platform::DeleteFileAt(temporaryWav);
        return "Failed to convert: " + track.title;
      }
      source = temporaryWav;
    }
    const std::string wavName = "Genre_Custom_Media_Track_" + nn + "_Title_" + slug + ".wav";
    const std::string wavPath = audioFolder + "\\" + wavName;
    platform::CopyFileReplacing(source, wavPath);
    UpsertIfPresent(manifest, wavPath, glider::kAudioEntries + wavName);

    status("Custom media: generating waveform for track " + nn + "...");
    const std::string waveName = "track_" + nn + "_wave.json";
    const std::string wavePath = waveFolder + "\\" + waveName;
    WriteWaveformJson(source, MakeDisplayTitle(track.title), wavePath);
    UpsertIfPresent(manifest, wavePath, glider::kWaveEntries + waveName);
    if (mp3) platform::DeleteFileAt(temporaryWav);
  }

  if (outdated()) return "";
  status("Custom media: updating sound.xml...");
  const std::string soundXml = glider::PackagePath(community, glider::kSoundXml);
  if (!PatchSoundXml(soundXml, slugs)) return "Failed to patch sound.xml.";
  SetSizeIfPresent(manifest, soundXml, glider::kSoundXmlEntry);

  status("Custom media: updating ViridIzuvo.de...");
  const std::string watchScript = glider::PackagePath(community, glider::kWatchScript);
  if (!PatchTrackCounts(watchScript, static_cast<int>(tracks.size()))) {
    return "Failed to patch ViridIzuvo.de.";
  }
  SetSizeIfPresent(manifest, watchScript, glider::kWatchScriptEntry);
  return "";
}

void ClearCustomMedia(const std::string& community,
                      const std::function<void(const std::string&)>& deleteFolder) {
  std::lock_guard<std::mutex> oneRun(gRunMutex);
  // Only when the list is still empty: a track dropped meanwhile has its own run coming.
  if (!CustomMediaSnapshot().empty()) return;
  deleteFolder(glider::PackagePath(community, glider::kSoundCustomMedia));
  deleteFolder(glider::PackagePath(community, glider::kWaveCustomMedia));
  RemoveSoundXmlBlock(glider::PackagePath(community, glider::kSoundXml));
  RemoveWatchScriptMedia(glider::PackagePath(community, glider::kWatchScript));
}
