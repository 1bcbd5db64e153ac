#include "media/pipeline.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "media/audio_files.h"
#include "media/media_list.h"
#include "media/package_files.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace {

const char* const kAudioFolder =
    "\\SimObjects\\Airplanes\\Calyra2\\common\\sound\\Media\\Custom_Media";
const char* const kWaveFolder =
    "\\html_ui\\Pages\\VCockpit\\Instruments\\VidavOvada\\waves\\Custom_Media";
const char* const kSoundXml = "\\SimObjects\\Airplanes\\Calyra2\\common\\sound\\sound.xml";
const char* const kWatchScript =
    "\\html_ui\\Pages\\VCockpit\\Instruments\\VidavOvada\\ViridIzuvo.de";
const char* const kAudioPrefix = "simobjects/airplanes/calyra2/common/sound/media/custom_media/";
const char* const kWavePrefix = "html_ui/pages/vcockpit/instruments/vidavovada/waves/custom_media/";
const char* const kSoundXmlEntry = "simobjects/airplanes/calyra2/common/sound/sound.xml";
const char* const kWatchScriptEntry = "html_ui/pages/vcockpit/instruments/vidavovada/viridizuvo.de";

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
  const std::vector<CustomMediaEntry> tracks = CustomMediaSnapshot();
  if (tracks.empty()) return "";
  if (community.empty()) return "Community folder not set.";
  const std::string package = community + "\\voraruravovi-calyra2";
  if (!platform::PathExists(package)) return "Calyra 2 not found in Community folder.";

  const std::string audioFolder = package + kAudioFolder;
  const std::string waveFolder = package + kWaveFolder;
  const std::string manifest = package + "\\layout.json";
  platform::CreateDirectories(audioFolder);
  platform::CreateDirectories(waveFolder);
  const std::string temporaryWav = TemporaryWavPath();

  LayoutRemovePrefix(manifest, kAudioPrefix);
  LayoutRemovePrefix(manifest, kWavePrefix);
  ClearFolderFiles(audioFolder);
  ClearFolderFiles(waveFolder);

  const std::string total = std::to_string(tracks.size());
  std::vector<std::string> slugs;
  for (size_t i = 0; i < tracks.size(); ++i) {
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
    UpsertIfPresent(manifest, wavPath, kAudioPrefix + wavName);

    status("Custom media: generating waveform for track " + nn + "...");
    const std::string waveName = "track_" + nn + "_wave.json";
    const std::string wavePath = waveFolder + "\\" + waveName;
    WriteWaveformJson(source, MakeDisplayTitle(track.title), wavePath);
    UpsertIfPresent(manifest, wavePath, kWavePrefix + waveName);
    if (mp3) platform::DeleteFileAt(temporaryWav);
  }

  status("Custom media: updating sound.xml...");
  const std::string soundXml = package + kSoundXml;
  if (!PatchSoundXml(soundXml, slugs)) return "Failed to patch sound.xml.";
  SetSizeIfPresent(manifest, soundXml, kSoundXmlEntry);

  status("Custom media: updating ViridIzuvo.de...");
  const std::string watchScript = package + kWatchScript;
  if (!PatchTrackCounts(watchScript, static_cast<int>(tracks.size()))) {
    return "Failed to patch ViridIzuvo.de.";
  }
  SetSizeIfPresent(manifest, watchScript, kWatchScriptEntry);
  return "";
}
