/*
 * Checks the custom-media pipeline: a list of audio tracks kept in shared installer state is
 * turned by ApplyCustomMedia into numbered WAV files, waveform JSON files and patches to
 * sound.xml, ViridIzuvo.de and layout.json inside a package built under a temporary Community
 * folder. The fixture writes a minimal package before each test and resets the shared state and
 * track list on both sides, so no test sees another's list. Run clears the collected progress
 * lines and starts a run, so each test checks the returned error text (empty on success), the
 * lines and the resulting files. Tree, Differences and CopyTree compare or duplicate whole
 * packages to show reuse gives the same result as a build from scratch.
 */
#include "media/pipeline.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_util.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "media/media_list.h"
#include "platform/audio.h"
#include "platform/fs.h"
#include "support/media_files.h"
#include "support/temp_dir.h"

using namespace core;
using namespace media;

using namespace testing_support;

namespace {

// Package paths are relative to the temporary folder; kAudio is where the numbered WAVs and the
// index file land, and kWaves holds one waveform JSON per track.
const std::string kPackage = "Community/voraruravovi-calyra2/";
const std::string kAudio =
    kPackage + "SimObjects/Airplanes/Calyra2/common/sound/Media/Custom_Media/";
const std::string kWaves =
    kPackage + "html_ui/Pages/VCockpit/Instruments/VidavOvada/waves/Custom_Media/";
const std::string kSoundXml = kPackage + "SimObjects/Airplanes/Calyra2/common/sound/sound.xml";
const std::string kScript =
    kPackage + "html_ui/Pages/VCockpit/Instruments/VidavOvada/ViridIzuvo.de";

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallerState();
    ReplaceCustomMedia({});
    UseAppDataFolder(dir_.Join("Roaming"));
    // An empty SimVarSounds block with CRLF line ends is enough for the sound.xml patch, which
    // adds a LocalVar entry per track; without the file the run fails with "Failed to patch
    // sound.xml.".
    dir_.WriteFile(kSoundXml,
                   "<SoundInfo>\r\n  <SimVarSounds>\r\n  </SimVarSounds>\r\n</SoundInfo>\r\n");
    // The script must hold a trackCounts block; the run adds a "Custom_Media: <count>" line there,
    // and a script without counts fails the run.
    dir_.WriteFile(kScript,
                   "trackCounts: {\r\n      Ambient: 2\r\n    },\r\n[\"A\",\"Custom_Media\"]\r\n");
    // layout.json lists sound.xml with a size the run refreshes, plus another entry; the run adds
    // the new files under lowercased paths.
    dir_.WriteFile(
        kPackage + "layout.json",
        "{\"content\": [{\"path\": \"SimObjects/Airplanes/Calyra2/common/sound/sound.xml\", "
        "\"size\": 1, \"date\": 1}, {\"path\": \"zz.txt\", \"size\": 1, \"date\": 1}]}");
    // Tests reassign community_ to aim Run at an empty, missing or copied Community folder.
    community_ = dir_.Join("Community");
  }
  void TearDown() override {
    ResetInstallerState();
    ReplaceCustomMedia({});
  }

  // Titles come from the file name without its extension, so "music/My Song.wav" is listed as "My
  // Song".
  void SetTracks(const std::vector<std::string>& paths) {
    std::vector<CustomMediaEntry> tracks;
    for (const std::string& path : paths) tracks.push_back({path, TitleFromPath(path)});
    ReplaceCustomMedia(tracks);
  }
  // Clearing first keeps each run's progress lines apart from the previous run's.
  std::string Run() {
    lines_.clear();
    return ApplyCustomMedia(community_,
                            [this](const std::string& line) { lines_.push_back(line); });
  }
  TempDir dir_;
  std::string community_;
  std::vector<std::string> lines_;
};

// Every file below `folder` with its bytes; layout.json without its file dates.
std::map<std::string, std::string> Tree(const std::string& folder) {
  // Keys are paths relative to `folder`, joined with "/" at each level of recursion.
  std::map<std::string, std::string> files;
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(folder, &entries);
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.isDirectory) {
      for (auto& [name, bytes] : Tree(path)) files[entry.name + "/" + name] = bytes;
    } else {
      files[entry.name] = ReadBytes(path);
    }
  }
  // Dates are cut so two packages built at different times compare equal: in `"size": 1, "date":
  // 1}` the text from `"date": ` through the digits is erased, leaving `"size": 1, }`; the search
  // resumes at the same spot because the text there has shifted.
  if (files.count("layout.json")) {
    std::string& layout = files["layout.json"];
    for (size_t at = layout.find("\"date\": "); at != std::string::npos;
         at = layout.find("\"date\": ", at)) {
      const size_t end = layout.find_first_not_of("0123456789", at + 8);
      layout.erase(at, end - at);
    }
  }
  return files;
}

// The files that differ between two trees, by name (the bytes would flood the output).
std::string Differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
  // Names only in `a` or with other bytes are listed first, then names only in `b`; an empty
  // result means the trees match.
  std::string names;
  for (const auto& [name, bytes] : a) {
    if (!b.count(name) || b.at(name) != bytes) names += name + " ";
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name)) names += name + " ";
  }
  return names;
}

void CopyTree(const std::string& from, const std::string& to) {
  // Folders are created as needed and existing files replaced, so copying over an earlier copy is
  // allowed.
  platform::CreateDirectories(to);
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(from, &entries);
  for (const platform::FolderEntry& entry : entries) {
    if (entry.isDirectory) {
      CopyTree(from + "/" + entry.name, to + "/" + entry.name);
    } else {
      platform::CopyFileReplacing(from + "/" + entry.name, to + "/" + entry.name);
    }
  }
}

std::string Mp3Fixture(const char* kind) {
  return ReadBytes(std::string(MEDIA_FIXTURES) + "/tone-" + kind + ".mp3");
}

}  // namespace

TEST(TrackNames, SlugsAndDisplayTitles) {
  struct Case {
    const char* title;
    const char* slug;
    const char* display;
  };
  // Slugs keep only lowercase ASCII letters and digits, with each run of other characters turned
  // into one hyphen and trimmed at the ends ("-a--B-" gives "a-b"), and fall back to "track" when
  // nothing is left. Display titles turn underscores and hyphens into spaces and uppercase the
  // first character only ("iPod mIX" gives "IPod MIX").
  const Case cases[] = {
      {"My_Song - Live (2)", "my-song-live-2", "My Song   Live (2)"},
      {"___", "track", "   "},
      {"My Song", "my-song", "My Song"},
      {"\xC3\xA9t\xC3\xA9", "t", "\xC3\xA9t\xC3\xA9"},
      {"\xD0\x9C\xD0\xB8\xD1\x80", "track", "\xD0\x9C\xD0\xB8\xD1\x80"},
      {"-a--B-", "a-b", " A  B "},
      {"song!", "song", "Song!"},
      {"iPod mIX", "ipod-mix", "IPod MIX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeTrackSlug(c.title), c.slug) << c.title;
    EXPECT_EQ(MakeDisplayTitle(c.title), c.display) << c.title;
  }
}

TEST_F(PipelineTest, OneWavTrackEndToEnd) {
  // One second of mono 44100 Hz samples needs no conversion, so the WAV must be copied byte for
  // byte.
  const std::string wav = MakeWav(std::vector<int16_t>(44100, 1000), 1, 44100);
  SetTracks({dir_.WriteFile("music/My Song.wav", wav)});
  // A leftover file in the audio folder is removed by the run, while a subfolder there is left
  // alone.
  dir_.WriteFile(kAudio + "stale.wav", "old run");
  dir_.MakeDir(kAudio + "keep-folder");
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(lines_, (std::vector<std::string>{"Custom media: processing track 01 of 1...",
                                              "Custom media: generating waveform for track 01...",
                                              "Custom media: updating sound.xml...",
                                              "Custom media: updating ViridIzuvo.de..."}));
  EXPECT_EQ(ReadBytes(dir_.Join(kAudio + "Genre_Custom_Media_Track_01_Title_my-song.wav")), wav);
  EXPECT_FALSE(platform::PathExists(dir_.Join(kAudio + "stale.wav")));
  EXPECT_TRUE(platform::IsDirectory(dir_.Join(kAudio + "keep-folder")));
  // The waveform JSON starts with the display title.
  EXPECT_EQ(ReadBytes(dir_.Join(kWaves + "track_01_wave.json")).substr(0, 22),
            "{\"title\":\"My Song\",\"du");
  const std::string sound = ReadBytes(dir_.Join(kSoundXml));
  EXPECT_NE(sound.find("LocalVar=\"Custom_Media_01\""), std::string::npos);
  EXPECT_NE(sound.find("Genre_Custom_Media_Track_01_Title_my-song\""), std::string::npos);
  EXPECT_NE(ReadBytes(dir_.Join(kScript)).find("Custom_Media: 1\r\n"), std::string::npos);
  const std::string layout = ReadBytes(dir_.Join(kPackage + "layout.json"));
  // Paths added to layout.json are lowercased in full.
  EXPECT_NE(layout.find("simobjects/airplanes/calyra2/common/sound/media/custom_media/"
                        "genre_custom_media_track_01_title_my-song.wav"),
            std::string::npos);
  EXPECT_NE(layout.find("html_ui/pages/vcockpit/instruments/vidavovada/waves/custom_media/"
                        "track_01_wave.json"),
            std::string::npos);
  EXPECT_NE(layout.find("\"size\": " + std::to_string(sound.size())), std::string::npos)
      << "sound.xml's size is refreshed";

  // A second run with the same list gives the same files.
  EXPECT_EQ(Run(), "");
  // The rerun leaves one WAV, the kept folder and the index file the run writes beside the WAVs.
  EXPECT_EQ(ListFolder(dir_.Join(kAudio)),
            "Genre_Custom_Media_Track_01_Title_my-song.wav keep-folder orvane_media_index.json");
  EXPECT_EQ(ListFolder(dir_.Join(kWaves)), "track_01_wave.json");
}

TEST_F(PipelineTest, SameSlugTwiceDiffersByNumber) {
  const std::string wav = MakeWav(std::vector<int16_t>(100, 1), 1, 44100);
  // "Song" and "song!" share the slug "song"; only the track number keeps their files apart.
  SetTracks({dir_.WriteFile("a/Song.wav", wav), dir_.WriteFile("b/song!.wav", wav)});
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(ListFolder(dir_.Join(kAudio)),
            "Genre_Custom_Media_Track_01_Title_song.wav Genre_Custom_Media_Track_02_Title_song.wav "
            "orvane_media_index.json");
}

TEST_F(PipelineTest, FailingMp3StopsTheRunAtItsTrack) {
  const std::string wav = MakeWav(std::vector<int16_t>(100, 1), 1, 44100);
  const std::string soundBefore = ReadBytes(dir_.Join(kSoundXml));
  SetTracks({dir_.WriteFile("one.wav", wav), dir_.WriteFile("Broken Tune.mp3", "not audio"),
             dir_.WriteFile("three.wav", wav)});
  // The error names the track by its title, and its "converting" line is the last progress line.
  EXPECT_EQ(Run(), "Failed to convert: Broken Tune");
  EXPECT_EQ(lines_.back(), "Custom media: converting Broken Tune to WAV...");
  // Tracks before the failing one stay written, the track after it is never reached, and sound.xml
  // is left untouched.
  EXPECT_EQ(ListFolder(dir_.Join(kAudio)),
            "Genre_Custom_Media_Track_01_Title_one.wav orvane_media_index.json");
  EXPECT_EQ(ReadBytes(dir_.Join(kSoundXml)), soundBefore);
  EXPECT_EQ(ListFolder(dir_.path()).find("orvane_custom_tmp"), std::string::npos);
}

TEST_F(PipelineTest, Mp3TrackIsConvertedAndLeavesNoTemporaryFile) {
  const std::string mp3 =
      dir_.WriteFile("Tone.mp3", ReadBytes(std::string(MEDIA_FIXTURES) + "/tone-48000-2.mp3"));
  const std::string temp = dir_.MakeDir("temp");
  // TMPDIR points at an empty folder so the test can see the conversion leaves nothing in it; it
  // is restored before the checks.
  EnvOverrides env;
  env.Set("TMPDIR", temp);
  SetTracks({mp3});
  EXPECT_EQ(Run(), "");
  env.Restore();
  EXPECT_EQ(lines_[1], "Custom media: converting Tone to WAV...");
  EXPECT_EQ(ListFolder(temp), "");
  const std::string wav =
      ReadBytes(dir_.Join(kAudio + "Genre_Custom_Media_Track_01_Title_tone.wav"));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
}

TEST_F(PipelineTest, UnchangedTracksAreNotDecodedAgain) {
  const std::string first = dir_.WriteFile("music/First.mp3", Mp3Fixture("44100-2"));
  const std::string second = dir_.WriteFile("music/Second.mp3", Mp3Fixture("48000-2"));
  const std::string third =
      dir_.WriteFile("music/Third.wav", MakeWav(std::vector<int16_t>(30000, 500), 2, 48000));
  // Collects 6 characters after the 25-character "Custom media: converting " prefix for each
  // conversion, so "First to WAV..." adds "First " and "Second to WAV..." adds "Second"; the WAV
  // track never shows up.
  const auto converted = [this] {
    std::string titles;
    for (const std::string& line : lines_) {
      if (line.rfind("Custom media: converting ", 0) == 0) titles += line.substr(25, 6);
    }
    return titles;
  };
  SetTracks({first, third, second});
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(converted(), "First Second");

  // The same package without the index, for a run that decodes everything.
  CopyTree(dir_.Join("Community"), dir_.Join("Fresh/Community"));
  // Deleting the index from the copy forces its later run to decode every MP3.
  ASSERT_TRUE(platform::DeleteFileAt(dir_.Join("Fresh/" + kAudio + "orvane_media_index.json")));

  // A track added in front moves every number; only the new one is decoded.
  const std::string added = dir_.WriteFile("music/Added.mp3", Mp3Fixture("22050-1"));
  SetTracks({added, first, third, second});
  ASSERT_EQ(Run(), "");
  // Adding a track at the front renumbers the rest (Second becomes track 04), yet only the new MP3
  // is decoded.
  EXPECT_EQ(converted(), "Added ");
  const auto reused = Tree(dir_.Join(kPackage));
  EXPECT_EQ(reused.count("SimObjects/Airplanes/Calyra2/common/sound/Media/Custom_Media/"
                         "Genre_Custom_Media_Track_04_Title_second.wav"),
            1u);

  // The same list from scratch gives the same package.
  community_ = dir_.Join("Fresh/Community");
  ASSERT_EQ(Run(), "");
  // Built without an index, the fresh package must hold exactly the files of the reused one, dates
  // aside.
  EXPECT_EQ(converted(), "Added First Second");
  EXPECT_EQ(Differences(Tree(dir_.Join("Fresh/" + kPackage)), reused), "");
  community_ = dir_.Join("Community");

  // A changed source is decoded again; a damaged index only costs the decoding.
  dir_.WriteFile("music/First.mp3", Mp3Fixture("48000-2"));
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(converted(), "First ");
  // An index that fails to parse still lets the run succeed; it only makes every MP3 decode again.
  dir_.WriteFile(kAudio + "orvane_media_index.json", "{\"tracks\": [{\"wav\": \"../x\"}, 7");
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(converted(), "Added First Second");
}

// The support log says, per track, what was done with it and how it sounded.
TEST_F(PipelineTest, TheLogSaysWhatBecameOfEachTrack) {
  // Log lines go to logs/orvane.log under the given folder until StopLog.
  StartLog(dir_.Join("logs"));
  const std::string mp3 = dir_.WriteFile("music/Climb.mp3", Mp3Fixture("48000-2"));
  const std::string wav =
      dir_.WriteFile("music/Glide.wav", MakeWav(std::vector<int16_t>(44100, 500), 1, 22050));
  // A file named .wav whose bytes are no WAV is still copied, but gets no waveform.
  const std::string noise = dir_.WriteFile("music/Noise.wav", "not a WAV file");
  const std::string broken = dir_.WriteFile("music/Broken.mp3", "not audio");
  SetTracks({mp3, wav, noise});
  ASSERT_EQ(Run(), "");
  // The second run with the same list adds the "reused" lines for tracks 01 and 02.
  ASSERT_EQ(Run(), "");
  SetTracks({broken});
  ASSERT_EQ(Run(), "Failed to convert: Broken");
  StopLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  const std::string decoder = platform::kAudioDecoderName;
  // The decoder's name varies by platform, so the steps leave gaps around it and it is checked on
  // its own below.
  const std::vector<std::string> steps = {
      "INFO media: track 01 \"Climb\": converted by ",
      " (it delivered ",
      " channel(s)) to 44100 Hz mono, 2.0 s, in ",
      "INFO media: track 02 \"Glide\": WAV copied as it is, 22050 Hz, 2.0 s, in ",
      "INFO media: track 03 \"Noise\": WAV copied as it is, its samples unreadable: no waveform, "
      "in ",
      "INFO media: track 01 \"Climb\": WAV reused from the last build, waveform reused, in ",
      "INFO media: track 02 \"Glide\": WAV reused from the last build, waveform reused, in ",
      "WARN media: track 01 \"Broken\": converted by ",
      ": nothing could be decoded or written, in ",
  };
  // An empty result means every step was found, each after the one before.
  EXPECT_EQ(MissingInOrder(log, steps), "") << log;
  EXPECT_NE(log.find("converted by " + decoder), std::string::npos);
}

// What the reuse must not keep: a WAV that is no longer the one written, a waveform that
// names another title.
TEST_F(PipelineTest, ReuseKeepsOnlyWhatStillFits) {
  SetTracks({dir_.WriteFile("music/First.mp3", Mp3Fixture("44100-2"))});
  ASSERT_EQ(Run(), "");
  const std::string name = kAudio + "Genre_Custom_Media_Track_01_Title_first.wav";
  const std::string made = ReadBytes(dir_.Join(name));
  ASSERT_GT(made.size(), 1000u);

  // The WAV was cut short (a full disk, another program): it is made again.
  dir_.WriteFile(name, made.substr(0, made.size() / 2));
  ASSERT_EQ(Run(), "");
  EXPECT_TRUE(ReadBytes(dir_.Join(name)) == made);

  // Another title for the same file: the waveform names the new one.
  std::vector<CustomMediaEntry> renamed = CustomMediaSnapshot();
  renamed[0].title = "Renamed";
  ReplaceCustomMedia(renamed);
  ASSERT_EQ(Run(), "");
  EXPECT_NE(ReadBytes(dir_.Join(kWaves + "track_01_wave.json")).find("Renamed"), std::string::npos);
}

// A run whose list changed under it stops at its next track: the newer list has its own run.
TEST_F(PipelineTest, AnOutdatedRunStopsAtItsNextTrack) {
  SetTracks({dir_.WriteFile("a.wav", MakeWav(std::vector<int16_t>(8820, 500), 1, 44100)),
             dir_.WriteFile("b.wav", MakeWav(std::vector<int16_t>(8820, 700), 1, 44100))});
  lines_.clear();
  EXPECT_EQ(ApplyCustomMedia(community_,
                             [this](const std::string& line) {
                               lines_.push_back(line);
                               // On track 01's progress line the callback removes track 1 (b.wav)
                               // from the list; the run still returns "" but must print nothing
                               // about track 02.
                               if (line.starts_with("Custom media: processing track 01")) {
                                 RemoveTracks({1});
                               }
                             }),
            "");
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.find("track 02"), std::string::npos) << "the outdated run went on: " << line;
  }
}

TEST_F(PipelineTest, NothingToDoAndMissingPackage) {
  // An empty list returns success before the Community folder is even checked.
  ReplaceCustomMedia({});
  community_.clear();
  EXPECT_EQ(Run(), "") << "an empty list touches nothing";
  EXPECT_TRUE(lines_.empty());

  SetTracks({dir_.WriteFile("a.wav", MakeWav({1}, 1, 44100))});
  // With tracks queued, an empty Community path and a folder without the package fail with
  // distinct messages.
  EXPECT_EQ(Run(), "Community folder not set.");
  community_ = dir_.MakeDir("Empty Community");
  EXPECT_EQ(Run(), "Calyra 2 not found in Community folder.");
  EXPECT_EQ(ListFolder(community_), "") << "nothing is created";

  community_ = dir_.Join("Community");
  platform::DeleteFileAt(dir_.Join(kSoundXml));
  // Deleting sound.xml makes the sound.xml patch fail.
  EXPECT_EQ(Run(), "Failed to patch sound.xml.");
  // A bare closing tag is enough for sound.xml to patch, so the next failure is the script with no
  // counts.
  dir_.WriteFile(kSoundXml, "</SimVarSounds>");
  dir_.WriteFile(kScript, "no counts here");
  EXPECT_EQ(Run(), "Failed to patch ViridIzuvo.de.");
}

TEST_F(PipelineTest, ListStoreRoundTripsAndSkipsWhatIsGone) {
  // Both separator styles work, only the last extension is dropped, dots in folder names are
  // ignored, and a name that is only an extension gives an empty title.
  EXPECT_EQ(TitleFromPath("C:\\Music\\My Song.Live.mp3"), "My Song.Live");
  EXPECT_EQ(TitleFromPath("/music.d/noext"), "noext");
  EXPECT_EQ(TitleFromPath("C:\\a.b\\file"), "file");
  EXPECT_EQ(TitleFromPath(".mp3"), "");

  SaveCustomMedia();
  // With an empty list the saved file is a JSON empty array.
  EXPECT_EQ(ReadBytes(dir_.Join("Roaming/orvane/custom_media_files.json")), "[]");
  const std::string first = dir_.WriteFile("M\xC3\xBCsik/Lied \xC3\xA9.wav", "x");
  const std::string second = dir_.WriteFile("b.mp3", "x");
  SetTracks({first, second});
  SaveCustomMedia();
  // Resetting empties the in-memory list and the app-data folder, so the reload must come from the
  // saved file.
  ResetInstallerState();
  UseAppDataFolder(dir_.Join("Roaming"));
  LoadCustomMedia();
  ASSERT_EQ(CustomMediaSnapshot().size(), 2u);
  EXPECT_EQ(CustomMediaSnapshot()[0].path, first);
  EXPECT_EQ(CustomMediaSnapshot()[0].title, "Lied \xC3\xA9");

  // Numbers, nulls and vanished files are skipped; the file itself is not rewritten.
  const std::string listFile = dir_.Join("Roaming/orvane/custom_media_files.json");
  // Of these four entries only `second` is a string naming a file that exists, so one track loads
  // with title "b".
  Json list = Json::array({1, nullptr, second, dir_.Join("gone.mp3")});
  const std::string text = list.dump() + " trailing";
  dir_.WriteFile("Roaming/orvane/custom_media_files.json", text);
  LoadCustomMedia();
  ASSERT_EQ(CustomMediaSnapshot().size(), 1u);
  EXPECT_EQ(CustomMediaSnapshot()[0].title, "b");
  // Text after the JSON array is tolerated, and loading does not rewrite the file.
  EXPECT_EQ(ReadBytes(listFile), text);
  // A JSON object instead of an array loads as an empty list.
  dir_.WriteFile("Roaming/orvane/custom_media_files.json", "{\"a\": 1}");
  LoadCustomMedia();
  EXPECT_TRUE(CustomMediaSnapshot().empty());

  // The list is loaded with the settings only when the settings file opened.
  dir_.WriteFile("Roaming/orvane/custom_media_files.json", Json::array({second}).dump());
  // Without installer.json the track list is not loaded.
  LoadSettingsAndCustomMedia();
  EXPECT_TRUE(CustomMediaSnapshot().empty()) << "no settings file";
  // Even an installer.json that is not valid JSON lets the list load.
  dir_.WriteFile("Roaming/orvane/installer.json", "not json");
  LoadSettingsAndCustomMedia();
  EXPECT_EQ(CustomMediaSnapshot().size(), 1u);
}

TEST_F(PipelineTest, DroppedTracksAreFilesAndNamedOnce) {
  const std::string a = dir_.WriteFile("music/a.wav", "a");
  const std::string b = dir_.WriteFile("music/b.mp3", "b");
  const std::string folder = dir_.MakeDir("music/folder.wav");
  const uint64_t before = CustomMediaGeneration();
  // The second `a` is a duplicate and skipped; a folder named like a WAV and a missing path are
  // refused and returned in order.
  const AddedTracks added = AddTracks({a, b, a, folder, dir_.Join("music/gone.wav")});
  EXPECT_EQ(added.titles, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(added.refused, (std::vector<std::string>{folder, dir_.Join("music/gone.wav")}));
  // Any change to the list moves the generation counter.
  EXPECT_NE(CustomMediaGeneration(), before);
  EXPECT_TRUE(AddTracks({a}).titles.empty()) << "already in the list";
  // Adding tracks saves the list file at once, without duplicates.
  EXPECT_EQ(Json::parse(ReadBytes(dir_.Join("Roaming/orvane/custom_media_files.json"))),
            Json::array({a, b}));

  // A folder in the stored list is no track either.
  dir_.WriteFile("Roaming/orvane/custom_media_files.json", Json::array({folder, b}).dump());
  LoadCustomMedia();
  ASSERT_EQ(CustomMediaSnapshot().size(), 1u);

  const std::string c = dir_.WriteFile("music/c.wav", "c");
  // The list is now [b, a, c]: removing 0 and 2 drops b and c, leaves a, and the out-of-range 7
  // makes the call return false.
  AddTracks({a, c});
  EXPECT_FALSE(RemoveTracks({0, 2, 7})) << "b and c go, 7 is no entry";
  ASSERT_EQ(CustomMediaSnapshot().size(), 1u);
  EXPECT_EQ(CustomMediaSnapshot()[0].title, "a");
  EXPECT_TRUE(RemoveTracks({0}));
}

// The last track is removed while a run for the older list is still converting: the run
// stops before it writes, and the clean-up waits for it, so nothing custom is left.
TEST_F(PipelineTest, ClearingAfterTheLastTrackCannotRaceARun) {
  SetTracks({dir_.WriteFile("t.wav", MakeWav(std::vector<int16_t>(8820, 500), 1, 44100))});
  ASSERT_EQ(Run(), "");
  ASSERT_NE(ReadBytes(dir_.Join(kSoundXml)).find("Custom_Media_01"), std::string::npos);

  // The progress callback of the background run blocks on `gate` until `go` is set, holding the
  // run at its first line while the track is removed and the clean-up starts.
  std::mutex gate;
  std::condition_variable changed;
  bool started = false;
  bool go = false;
  std::vector<std::string> lines;
  std::thread run([&] {
    ApplyCustomMedia(community_, [&](const std::string& line) {
      lines.push_back(line);
      std::unique_lock<std::mutex> lock(gate);
      started = true;
      changed.notify_all();
      // kTestWaitLimit bounds every wait, so a broken handshake fails the test instead of hanging
      // it.
      changed.wait_for(lock, kTestWaitLimit, [&] { return go; });
    });
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    EXPECT_TRUE(changed.wait_for(lock, kTestWaitLimit, [&] { return started; }))
        << "the run never reached its first line";
  }
  ASSERT_TRUE(RemoveTracks({0}));
  std::thread clear([&] {
    // ClearCustomMedia hands the callback a folder; the callback deletes each file listed in it.
    ClearCustomMedia(community_, [](const std::string& folder) {
      std::vector<platform::FolderEntry> files;
      platform::ListFolder(folder, &files);
      for (const auto& file : files) platform::DeleteFileAt(folder + "\\" + file.name);
    });
  });
  {
    // Setting `go` under the lock keeps the run's wait from missing the change.
    std::lock_guard<std::mutex> lock(gate);
    go = true;
  }
  changed.notify_all();
  run.join();
  clear.join();

  for (const std::string& line : lines) {
    // No "updating" line means the outdated run never reached the sound.xml or script step.
    EXPECT_EQ(line.find("updating"), std::string::npos) << "the outdated run wrote: " << line;
  }
  EXPECT_EQ(ReadBytes(dir_.Join(kSoundXml)).find("Custom_Media_01"), std::string::npos);
  EXPECT_EQ(ListFolder(dir_.Join(kAudio)), "");
  EXPECT_EQ(ListFolder(dir_.Join(kWaves)), "");
  // The script must have lost its Custom_Media count line.
  std::string script;
  ReadTextFile(dir_.Join(kScript), &script);
  EXPECT_EQ(script.find("Custom_Media: "), std::string::npos) << script;
}
