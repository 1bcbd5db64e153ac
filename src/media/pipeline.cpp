/*
 * Turns a snapshot of the user's track list into the package's custom WAV and waveform files, then
 * patches sound.xml, the watch script and layout.json. ApplyCustomMediaOnce holds gRunMutex
 * throughout. It moves files still valid from the last run, as recorded in the index, to pending
 * names by list position, and clears everything else. TrackWorkers then prepares the remaining
 * tracks on two threads while the calling thread takes them in list order, renames them to final
 * names and records them in the manifest and index. ClearCustomMedia takes the same mutex.
 */
#include "media/pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/glider_layout.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/scope_exit.h"
#include "media/audio_files.h"
#include "media/media_list.h"
#include "media/package_files.h"
#include "media/waveform.h"
#include "platform/audio.h"
#include "platform/fs.h"

namespace media {

namespace {

// Held for a whole ApplyCustomMediaOnce or ClearCustomMedia, so the two never overlap and a second
// call waits for the first.
std::mutex gRunMutex;

// A case-insensitive suffix test: "a.MP3" counts, and any path under four characters does not.
bool IsMp3(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".mp3";
}

// Beside the WAVs, what each was made from, so that a run converts only what changed. The
// manifest does not list it, so the simulator never sees it.
constexpr const char* kIndexName = "orvane_media_index.json";
// 4 << 20 is 4 MiB, the largest index ParseJsonDocument is asked to accept.
constexpr size_t kMaxIndexBytes = 4u << 20;

// A source file as the index knows it: a file with the same path, size and last-write
// time is taken to hold the same audio.
struct Source {
  std::string path;
  uint64_t size = 0;
  uint64_t time = 0;
  bool operator==(const Source& other) const {
    return path == other.path && size == other.size && time == other.time;
  }
};

// One track of the last run: its files (names in the two custom folders) and what they
// were made from. The waveform also depends on the title.
struct IndexEntry {
  std::string wav;
  uint64_t wavSize = 0;
  std::string wave;
  uint64_t waveSize = 0;
  std::string title;
  Source source;
};

// Rejecting slashes, backslashes, colons, "." and ".." means a name from the index can only denote
// a file directly in the folder it is joined to.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name != "." &&
         name != "..";
}

// A missing, oversized or malformed index yields no entries, so every track is built anew. An item
// is kept only if all eight fields have the right types and "wav" is a plain name; "wave" is
// checked where it is used.
std::vector<IndexEntry> ReadIndex(const std::string& folder) {
  std::vector<IndexEntry> entries;
  std::string text;
  if (!platform::ReadFileBytes(folder + "\\" + kIndexName, &text)) return entries;
  const std::optional<core::Json> index = core::ParseJsonDocument(text, kMaxIndexBytes);
  if (!index || !index->is_object() || !index->contains("tracks") ||
      !(*index)["tracks"].is_array()) {
    return entries;
  }
  for (const core::Json& item : (*index)["tracks"]) {
    IndexEntry entry;
    // Only unsigned JSON integers pass, so a negative or fractional size drops the item.
    const auto number = [&item](const char* key, uint64_t* out) {
      if (!item.contains(key) || !item[key].is_number_unsigned()) return false;
      *out = item[key].get<uint64_t>();
      return true;
    };
    if (!item.is_object() || !core::LookupString(item, "wav", "", &entry.wav) ||
        !core::LookupString(item, "wave", "", &entry.wave) ||
        !core::LookupString(item, "title", "", &entry.title) ||
        !core::LookupString(item, "source", "", &entry.source.path) || !IsPlainName(entry.wav) ||
        !number("wavSize", &entry.wavSize) || !number("waveSize", &entry.waveSize) ||
        !number("sourceSize", &entry.source.size) || !number("sourceTime", &entry.source.time)) {
      continue;
    }
    entries.push_back(entry);
  }
  return entries;
}

void WriteIndex(const std::string& folder, const std::vector<IndexEntry>& entries) {
  core::Json tracks = core::Json::array();
  for (const IndexEntry& entry : entries) {
    tracks.push_back({{"wav", entry.wav},
                      {"wavSize", entry.wavSize},
                      {"wave", entry.wave},
                      {"waveSize", entry.waveSize},
                      {"title", entry.title},
                      {"source", entry.source.path},
                      {"sourceSize", entry.source.size},
                      {"sourceTime", entry.source.time}});
  }
  platform::ReplaceFileBytes(folder + "\\" + kIndexName,
                             core::DumpJsonPretty(core::Json{{"tracks", tracks}}) + "\n");
}

// What a worker made of one track: its WAV in the audio folder under a name of the run's
// own, and the waveform text (none when the old one is kept).
struct Prepared {
  bool ok = false;
  std::string waveform;
  // For the support log: what was done with the track and how long it took.
  std::string how;
  std::string took;
};

std::string Seconds(uint64_t frames, uint32_t rate) {
  char text[32];
  // 88200 frames at 44100 Hz give "2.0 s"; a rate of 0 gives "0.0 s" instead of dividing by zero.
  std::snprintf(text, sizeof text, "%.1f s", rate ? static_cast<double>(frames) / rate : 0.0);
  return text;
}

bool SizeIs(const std::string& path, uint64_t expected) {
  uint64_t size = 0;
  // A file whose size can't be read, such as a missing one, also fails.
  return platform::FileSize(path, &size) && size == expected;
}

// Prepares the tracks on two threads, in list order, at most two ahead of the one the
// caller writes: so at most two decoded tracks are in memory at a time.
class TrackWorkers {
 public:
  TrackWorkers(size_t count, std::function<Prepared(size_t)> job)
      : job_(std::move(job)), results_(count), done_(count, false) {
    // With no tracks no thread starts, and with one track only one does.
    const size_t threads = std::min<size_t>(2, count);
    for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
  }
  ~TrackWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Workers see this only between tracks, so a job already running finishes before its thread
      // returns.
      cancelled_ = true;
    }
    // The threads, the last member, are joined as they go: before anything they use.
    changed_.notify_all();
  }
  TrackWorkers(const TrackWorkers&) = delete;
  TrackWorkers& operator=(const TrackWorkers&) = delete;

  // Waits for track `i` and hands it over; the workers may then start track i + 2.
  Prepared Take(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks until a worker stored result i. Takes must go in increasing order, since taken_
    // records only the latest i and each result is moved out once.
    changed_.wait(lock, [&] { return done_[i]; });
    // With taken_ = i + 1, the worker condition next_ < taken_ + 2 admits tracks up to i + 2;
    // before any Take, tracks 0 and 1 may run.
    taken_ = i + 1;
    changed_.notify_all();
    return std::move(results_[i]);
  }

 private:
  void Work() {
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock,
                      [&] { return cancelled_ || next_ >= results_.size() || next_ < taken_ + 2; });
        if (cancelled_ || next_ >= results_.size()) return;
        i = next_++;
      }
      // The job runs without the lock, so the other worker and Take are not held up by it.
      Prepared result = job_(i);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        results_[i] = std::move(result);
        done_[i] = true;
      }
      changed_.notify_all();
    }
  }

  std::function<Prepared(size_t)> job_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Prepared> results_;
  std::vector<bool> done_;
  size_t next_ = 0;
  size_t taken_ = 0;
  bool cancelled_ = false;
  // Declared last so it is destroyed first: the jthreads join while mutex_, changed_ and results_
  // still exist.
  std::vector<std::jthread> threads_;
};

void UpsertIfPresent(const std::string& manifest, const std::string& file,
                     const std::string& entry) {
  uint64_t size = 0;
  uint64_t time = 0;
  // A file that can't be stat'ed gets no manifest entry; otherwise its size and last-write time
  // are recorded.
  if (platform::FileSizeAndTime(file, &size, &time)) LayoutUpsertFile(manifest, entry, size, time);
}

void SetSizeIfPresent(const std::string& manifest, const std::string& file,
                      const std::string& entry) {
  uint64_t size = 0;
  // Only an existing, non-empty file updates the size.
  if (platform::FileSize(file, &size) && size > 0) {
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
    // Dropped characters between dashes still let them merge: "a - b" gives "a-b", and "Hello
    // World_2!" gives "hello-world-2".
    if (!keep || (c == '-' && !slug.empty() && slug.back() == '-')) continue;
    slug.push_back(c);
  }
  // After collapsing, at most one dash can sit at each end, so one removal per end is enough.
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
    // "my_song-two" gives "My Song Two"; only ASCII lower-case letters at word starts change, and
    // everything else keeps its case.
    if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    wordStart = false;
  }
  return display;
}

void ClearFolderFiles(const std::string& folder, const std::vector<std::string>& keep) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "\\" + entry.name;
    bool kept = false;
    // `keep` is compared with platform::SamePath against full paths, so it must list files the way
    // this function builds them: folder, backslash, name.
    for (const std::string& name : keep) kept = kept || platform::SamePath(path, name);
    if (!entry.isDirectory && !kept) platform::DeleteFileAt(path);
  }
}

namespace {

std::string ApplyCustomMediaOnce(const std::string& community, const StatusCallback& status) {
  std::lock_guard<std::mutex> oneRun(gRunMutex);
  const uint64_t generation = CustomMediaGeneration();
  const std::vector<CustomMediaEntry> tracks = CustomMediaSnapshot();
  // A newer list was asked for: its own run (or the clean-up) does the work.
  const auto outdated = [generation] { return CustomMediaGeneration() != generation; };
  // An empty list returns at once with nothing touched; removal is left to ClearCustomMedia.
  if (tracks.empty()) return "";
  if (community.empty()) return "Community folder not set.";
  const std::string package = core::glider::PackagePath(community);
  if (!platform::PathExists(package)) return "Calyra 2 not found in Community folder.";

  const std::string audioFolder =
      core::glider::PackagePath(community, core::glider::kSoundCustomMedia);
  const std::string waveFolder =
      core::glider::PackagePath(community, core::glider::kWaveCustomMedia);
  const std::string manifest = core::glider::PackagePath(community, core::glider::kLayoutJson);
  platform::CreateDirectories(audioFolder);
  platform::CreateDirectories(waveFolder);

  // Each track's files are made (or unchanged ones set aside) under names of its list
  // place; whatever else is in the folders is from an older list and goes.
  const auto pendingWav = [&audioFolder](size_t i) {
    return audioFolder + "\\orvane_pending_" + std::to_string(i + 1) + ".wav";
  };
  const auto pendingWave = [&waveFolder](size_t i) {
    return waveFolder + "\\orvane_pending_" + std::to_string(i + 1) + ".json";
  };
  std::vector<IndexEntry> known = ReadIndex(audioFolder);
  std::vector<Source> sources(tracks.size());
  std::vector<std::string> titles(tracks.size());
  std::vector<bool> wavKept(tracks.size(), false);
  std::vector<bool> waveKept(tracks.size(), false);
  std::vector<std::string> keep;
  for (size_t i = 0; i < tracks.size(); ++i) {
    titles[i] = MakeDisplayTitle(tracks[i].title);
    sources[i].path = tracks[i].path;
    // A source that can't be stat'ed matches no index entry and is built anew.
    if (!platform::FileSizeAndTime(tracks[i].path, &sources[i].size, &sources[i].time)) continue;
    for (IndexEntry& entry : known) {
      const std::string wav = audioFolder + "\\" + entry.wav;
      // A candidate needs the same source path, size and time, a WAV still of its recorded size,
      // and a successful rename to the pending name; otherwise the search goes on.
      if (entry.wav.empty() || !(entry.source == sources[i]) || !SizeIs(wav, entry.wavSize) ||
          !platform::RenamePath(wav, pendingWav(i))) {
        continue;
      }
      wavKept[i] = true;
      keep.push_back(pendingWav(i));
      const std::string wave = waveFolder + "\\" + entry.wave;
      // The waveform depends on the display title, so it is kept only when that title is unchanged
      // and the file still has its recorded size.
      if (IsPlainName(entry.wave) && entry.title == titles[i] && SizeIs(wave, entry.waveSize) &&
          platform::RenamePath(wave, pendingWave(i))) {
        waveKept[i] = true;
        keep.push_back(pendingWave(i));
      }
      // The cleared name fails the empty check, so two list tracks with the same source can't both
      // claim one WAV; the second is rebuilt.
      entry.wav.clear();  // one track per file
      break;
    }
  }
  // This runs after the renames, so reused files survive under pending names while every old
  // final-named file is deleted.
  ClearFolderFiles(audioFolder, keep);
  ClearFolderFiles(waveFolder, keep);
  // Manifest entries for both folders go too; each track's entries are re-added once its file is
  // placed.
  LayoutRemovePrefix(manifest, core::glider::kAudioEntries);
  LayoutRemovePrefix(manifest, core::glider::kWaveEntries);

  // The index lists what the folders hold when the run ends, however it ends.
  std::vector<IndexEntry> written;
  // Declared before the workers, so it runs after they are destroyed and joined, and no worker can
  // still be writing a pending file it deletes. On early returns it still records `written`, the
  // files that reached their final names.
  const core::ScopeExit finally([&] {
    for (size_t i = 0; i < tracks.size(); ++i) {
      platform::DeleteFileAt(pendingWav(i));
      platform::DeleteFileAt(pendingWave(i));
    }
    WriteIndex(audioFolder, written);
  });

  const auto prepare = [&](size_t i) {
    Prepared result;
    // An MP3 without a kept WAV is converted to 44100 Hz mono by ConvertToWav, which also supplies
    // the waveform.
    if (IsMp3(tracks[i].path) && !wavKept[i]) {
      DecodedAudio decoded;
      result.ok =
          ConvertToWav(tracks[i].path, pendingWav(i), titles[i], &result.waveform, &decoded);
      // The rate and channels the decoder delivered: some frameworks convert as they decode,
      // others leave it to the resampler here.
      result.how =
          std::string("converted by ") + platform::kAudioDecoderName +
          (result.ok ? " (it delivered " + std::to_string(decoded.rate) + " Hz, " +
                           std::to_string(decoded.channels) + " channel(s)) to 44100 Hz mono, " +
                           Seconds(decoded.frames, 44100)
                     : std::string(": nothing could be decoded or written"));
      return result;
    }
    result.how = wavKept[i] ? "WAV reused from the last build" : "WAV copied as it is";
    // Any other source is copied unchanged. This branch sets ok whatever the copy or the sample
    // read gives; a missing waveform only shows in the log text.
    if (!wavKept[i]) platform::CopyFileReplacing(tracks[i].path, pendingWav(i));
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    if (waveKept[i]) {
      result.how += ", waveform reused";
    } else if (ReadWavSamples(pendingWav(i), &samples, &rate)) {
      result.waveform = WaveformJson(samples, rate, titles[i]);
      result.how += ", " + std::to_string(rate) + " Hz, " + Seconds(samples.size(), rate);
    } else {
      result.how += ", its samples unreadable: no waveform";
    }
    result.ok = true;
    return result;
  };
  TrackWorkers workers(tracks.size(), [&](size_t i) {
    const auto started = std::chrono::steady_clock::now();
    Prepared result = prepare(i);
    result.took = core::MillisecondsSince(started);
    return result;
  });

  const std::string total = std::to_string(tracks.size());
  std::vector<std::string> slugs;
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Checked before each track, so a newer list or a clean-up stops this run at a track boundary
    // while the ScopeExit still writes the index.
    if (outdated()) return "";
    const CustomMediaEntry& track = tracks[i];
    const std::string nn = TrackNumber(static_cast<int>(i + 1));
    status("Custom media: processing track " + nn + " of " + total + "...");
    const std::string slug = MakeTrackSlug(track.title);
    slugs.push_back(slug);
    if (IsMp3(track.path) && !wavKept[i]) {
      status("Custom media: converting " + track.title + " to WAV...");
    }
    // Blocks until this track is ready, which also lets the workers begin track i + 2.
    const Prepared prepared = workers.Take(i);
    (prepared.ok ? core::LogInfo : core::LogWarning)(
        "media",
        "track " + nn + " \"" + track.title + "\": " + prepared.how + ", in " + prepared.took);
    // A failed conversion ends the run; tracks before it are already in place and indexed.
    if (!prepared.ok) return "Failed to convert: " + track.title;

    // The file names stay empty until each file is actually in place.
    IndexEntry entry{"", 0, "", 0, titles[i], sources[i]};
    const std::string wavName = "Genre_Custom_Media_Track_" + nn + "_Title_" + slug + ".wav";
    const std::string wavPath = audioFolder + "\\" + wavName;
    if (platform::RenamePath(pendingWav(i), wavPath)) entry.wav = wavName;
    UpsertIfPresent(manifest, wavPath, core::glider::kAudioEntries + wavName);

    status("Custom media: generating waveform for track " + nn + "...");
    const std::string waveName = "track_" + nn + "_wave.json";
    const std::string wavePath = waveFolder + "\\" + waveName;
    // A kept waveform is moved into place; a new one is written only when prepare produced text.
    const bool waveWritten = waveKept[i]
                                 ? platform::RenamePath(pendingWave(i), wavePath).ok()
                                 : !prepared.waveform.empty() &&
                                       platform::ReplaceFileBytes(wavePath, prepared.waveform).ok();
    if (waveWritten) entry.wave = waveName;
    UpsertIfPresent(manifest, wavePath, core::glider::kWaveEntries + waveName);

    // The sizes are taken from the files as they now are, for the next run's size check; a missing
    // file leaves 0.
    platform::FileSize(wavPath, &entry.wavSize);
    platform::FileSize(wavePath, &entry.waveSize);
    // A track whose WAV couldn't be renamed stays out of the index and is built anew next run.
    if (!entry.wav.empty()) written.push_back(entry);
  }

  // Checked again after the loop so an outdated run does not write its older slugs into sound.xml.
  if (outdated()) return "";
  status("Custom media: updating sound.xml...");
  const std::string soundXml = core::glider::PackagePath(community, core::glider::kSoundXml);
  // There is one slug per track in list order, so the sound entries are numbered 01, 02 and
  // onward, as the WAV names are.
  if (!PatchSoundXml(soundXml, slugs)) return "Failed to patch sound.xml.";
  // The manifest's size for sound.xml follows the patched file.
  SetSizeIfPresent(manifest, soundXml, core::glider::kSoundXmlEntry);

  status("Custom media: updating ViridIzuvo.de...");
  const std::string watchScript = core::glider::PackagePath(community, core::glider::kWatchScript);
  if (!PatchTrackCounts(watchScript, static_cast<int>(tracks.size()))) {
    return "Failed to patch ViridIzuvo.de.";
  }
  SetSizeIfPresent(manifest, watchScript, core::glider::kWatchScriptEntry);
  return "";
}

}  // namespace

std::string ApplyCustomMedia(const std::string& community, const StatusCallback& status) {
  return core::LogFailure("media", ApplyCustomMediaOnce(community, status));
}

void ClearCustomMedia(const std::string& community,
                      const std::function<void(const std::string&)>& deleteFolder) {
  std::lock_guard<std::mutex> oneRun(gRunMutex);
  // Only when the list is still empty: a track dropped meanwhile has its own run coming.
  if (!CustomMediaSnapshot().empty()) return;
  // Each step's result is ignored, so one failed step doesn't stop the next; layout.json is not
  // edited here.
  deleteFolder(core::glider::PackagePath(community, core::glider::kSoundCustomMedia));
  deleteFolder(core::glider::PackagePath(community, core::glider::kWaveCustomMedia));
  RemoveSoundXmlBlock(core::glider::PackagePath(community, core::glider::kSoundXml));
  RemoveWatchScriptMedia(core::glider::PackagePath(community, core::glider::kWatchScript));
}

}  // namespace media
