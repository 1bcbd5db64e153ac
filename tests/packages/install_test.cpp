#include "packages/install.h"

#include "core/log.h"
#include "packages/local_archive.h"
#include "packages/paused.h"
#include "packages/recovery.h"
#include "packages/removal.h"
#include "packages/row_view.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/state.h"
#include "net/account.h"
#include "packages/catalog.h"
#include "packages/installed_index.h"
#include "packages/own_folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"

using namespace core;
using namespace net;
using namespace packages;

using namespace testing_support;

namespace {

const char* const kGlider = "voraruravovi-calyra2";
const char* const kSound = "voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/common/sound";
const char* const kWaves =
    "voraruravovi-calyra2/html_ui/Pages/VCockpit/Instruments/VidavOvada/waves";

int (*gRealRunProcess)(const platform::SystemCommand&, uint32_t) = nullptr;
int gForcedResult = 0;
bool gRunExtractor = false;

class InstallTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    community_ = dir_.MakeDir("Sim Community \xC3\xA9");
    temp_ = dir_.MakeDir("temp");
    PointTempAt(temp_);
    gState.community = community_;
    gState.token = IssueToken("demo");
    gRealRunProcess = gState.hooks.runProcess;
    // A cut connection is tried again at once: the pause is no part of what is tested.
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    DownloadRetries() = RetryPolicy();
    env_.Restore();
    VendorServerTest::TearDown();
  }

  // The platform's temporary folder: $TMPDIR on Linux, %TMP% / %TEMP% on Windows.
  void PointTempAt(const std::string& folder) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env_.Set(name, folder);
  }

  bool Exists(const std::string& relative) { return platform::PathExists(In(relative)); }
  std::string In(const std::string& relative) { return community_ + "/" + relative; }
  std::string Install(int product, const InstallOptions& options = InstallOptions()) {
    return InstallProduct(product, options, nullptr);
  }
  // What the temporary folder holds: nothing after any install.
  std::string TempContent() {
    std::string left;
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(temp_, &entries);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::FolderEntry& entry : entries) {
      left += (left.empty() ? "" : " ") + entry.name;
    }
    return left;
  }

  TempDir dir_;
  std::string community_;
  std::string temp_;
  EnvOverrides env_;
};

}  // namespace

TEST_F(InstallTest, FirstInstallOfEveryProduct) {
  std::vector<int> percents;
  ASSERT_EQ(InstallProduct(
                0, InstallOptions(),
                [&](int percent, uint64_t, uint64_t, uint64_t) { percents.push_back(percent); }),
            "");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(Exists(std::string(kSound) + "/sound.xml"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/Media/Glider_Theme.wav"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/NAV_Voices/Japan_Ada/landing_check.wav"));
  EXPECT_TRUE(Exists("voraruravovi-calyra2/SimObjects/Airplanes/RansS6STow/aircraft.cfg"));
  EXPECT_TRUE(Exists(std::string(kWaves) + "/Ambient/track_01_wave.json"));
  EXPECT_FALSE(Exists(".orvane_custmedia_tmp")) << "no backup without custom media";
  EXPECT_EQ(ReadInstalledVersion(0), "1.2.0");
  EXPECT_EQ(TempContent(), "") << "the archive is deleted";

  EXPECT_EQ(Install(1), "");
  EXPECT_EQ(Install(2), "");
  EXPECT_EQ(ComputeRowView(1).installedLine, "Installed: v1.0.3");
  EXPECT_EQ(ComputeRowView(2).installedLine, "Installed: v1.1.0");
  EXPECT_EQ(TempContent(), "");
}

TEST_F(InstallTest, OptionalComponentsDecideWhatIsWritten) {
  InstallOptions options;
  options.flags.fill(false);
  options.flags[kOptionTowPlane] = true;
  options.flags[kOptionFirstVoice + 0] = true;  // English
  options.flags[kOptionFirstVoice + 1] = true;  // German
  ASSERT_EQ(Install(0, options), "");
  EXPECT_FALSE(Exists(std::string(kSound) + "/Media"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/sound.xml"));
  EXPECT_FALSE(Exists(std::string(kWaves) + "/Ambient"));
  EXPECT_FALSE(Exists(std::string(kWaves) + "/readme.txt"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/NAV_Voices/Great_Britain_Ada"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/NAV_Voices/Germany_Seraphina"));
  EXPECT_FALSE(Exists(std::string(kSound) + "/NAV_Voices/France_Celeste"));
  EXPECT_FALSE(Exists(std::string(kSound) + "/NAV_Voices/Japan_Ada"));
  EXPECT_TRUE(Exists("voraruravovi-calyra2/SimObjects/Airplanes/RansS6STow"));

  InstallOptions noTowPlane;
  noTowPlane.flags[kOptionTowPlane] = false;
  ASSERT_EQ(Install(0, noTowPlane), "");
  EXPECT_FALSE(Exists("voraruravovi-calyra2/SimObjects/Airplanes/RansS6STow"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/NAV_Voices/Japan_Ada"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/Media/Glider_Theme.wav"));
}

TEST_F(InstallTest, ReinstallKeepsCustomMedia) {
  ASSERT_EQ(Install(0), "");
  dir_.WriteFile("Sim Community \xC3\xA9/" + std::string(kSound) +
                     "/Media/Custom_Media/Genre_Custom_Media_Track_01_Title_a.wav",
                 std::string(5000, 'a'));
  dir_.WriteFile(
      "Sim Community \xC3\xA9/" + std::string(kWaves) + "/Custom_Media/track_01_wave.json",
      "{\"title\":\"A\"}");
  const TempDir logs;
  StartLog(logs.path());
  ASSERT_EQ(Install(0), "");
  StopLog();
  // The support log names each folder of tracks that moved into the new version.
  EXPECT_EQ(MissingInOrder(ReadBytes(logs.Join("orvane.log")),
                           {"INFO install calyra: custom media carried over: ",
                            "INFO install calyra: custom media carried over: ",
                            "INFO install calyra: in place of the previous version"}),
            "");
  EXPECT_EQ(ReadBytes(In(std::string(kSound) +
                         "/Media/Custom_Media/Genre_Custom_Media_Track_01_Title_a.wav")),
            std::string(5000, 'a'));
  EXPECT_EQ(ReadBytes(In(std::string(kWaves) + "/Custom_Media/track_01_wave.json")),
            "{\"title\":\"A\"}");
  EXPECT_FALSE(Exists(".orvane_custmedia_tmp"));
  EXPECT_TRUE(Exists(std::string(kSound) + "/Media/Glider_Theme.wav")) << "the archive's files too";
}

TEST_F(InstallTest, LeftoverBackupIsRestoredNotDeleted) {
  // An earlier install failed after the backup: the package is gone, the backup holds the
  // only copy of the user's tracks.
  dir_.WriteFile("Sim Community \xC3\xA9/.orvane_custmedia_tmp/snd/Genre_Custom_Media_Track_01.wav",
                 "tracks");
  ASSERT_EQ(Install(0), "");
  EXPECT_EQ(
      ReadBytes(In(std::string(kSound) + "/Media/Custom_Media/Genre_Custom_Media_Track_01.wav")),
      "tracks");
  EXPECT_FALSE(Exists(".orvane_custmedia_tmp"));
}

TEST_F(InstallTest, LeftoverBackupThatCannotBePutBackStaysAndTheTextSaysWhere) {
  ASSERT_EQ(Install(0), "");
  // The user's media holds a folder where the backup's file must go back.
  dir_.MakeDir("Sim Community \xC3\xA9/" + std::string(kSound) + "/Media/Custom_Media/t.wav");
  dir_.WriteFile("Sim Community \xC3\xA9/.orvane_custmedia_tmp/snd/t.wav", "t");
  const std::string result = Install(0);
  EXPECT_NE(result.find("could not be put back"), std::string::npos) << result;
  EXPECT_NE(result.find(".orvane_custmedia_tmp"), std::string::npos) << result;
  EXPECT_EQ(ReadBytes(In(".orvane_custmedia_tmp/snd/t.wav")), "t");
}

namespace {

// A WAV of `dataBytes` sample bytes whose header says so; `cutTo` bytes of it when not 0
// (what a copy that ran out of disk space leaves).
std::string Wav(uint32_t dataBytes, size_t cutTo = 0) {
  std::string wav = "RIFF";
  const auto put32 = [&wav](uint32_t v) {
    for (int k = 0; k < 4; ++k) wav.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  put32(36 + dataBytes);
  wav += "WAVEfmt ";
  put32(16);
  wav += std::string("\x01\x00\x01\x00\x44\xAC\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16);
  wav += "data";
  put32(dataBytes);
  wav += std::string(dataBytes, 'w');
  return cutTo ? wav.substr(0, cutTo) : wav;
}

}  // namespace

// A backup an older version left after running out of disk space may hold cut copies: a
// cut file never replaces a whole one, and a backup file that differs is never deleted.
TEST_F(InstallTest, ALeftoverBackupNeverReplacesAWholeFileWithACutOne) {
  const std::string media = std::string(kSound) + "/Media/Custom_Media/";
  const std::string whole = Wav(40000);
  struct Case {
    const char* name;
    std::string inPackage;  // empty: not there
    std::string inBackup;
    std::string wantInPackage;
    std::string wantInBackup;      // empty: the backup is gone
    std::string wantBesideBackup;  // the package's copy kept as "<name>.installed"
  };
  const Case cases[] = {
      {"the backup's copy is cut", whole, Wav(40000, 30000), whole, Wav(40000, 30000), ""},
      {"the package's copy is cut", Wav(40000, 30000), whole, whole, "", Wav(40000, 30000)},
      {"the same bytes", whole, whole, whole, "", ""},
      {"only in the backup", "", whole, whole, "", ""},
      {"no WAV: the longer one", "abc", "abcdef", "abcdef", "", "abc"},
      {"no WAV, the same length: the one in place", "abc", "xyz", "abc", "xyz", ""},
  };
  ASSERT_EQ(Install(0), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::DeleteFileAt(In(media + "t.wav"));
    if (!c.inPackage.empty())
      dir_.WriteFile("Sim Community \xC3\xA9/" + media + "t.wav", c.inPackage);
    dir_.WriteFile("Sim Community \xC3\xA9/.orvane_custmedia_tmp/snd/t.wav", c.inBackup);
    const std::string result = Install(0);
    EXPECT_TRUE(ReadBytes(In(media + "t.wav")) == c.wantInPackage);
    const bool backupStays = !c.wantInBackup.empty() || !c.wantBesideBackup.empty();
    EXPECT_EQ(Exists(".orvane_custmedia_tmp"), backupStays);
    if (backupStays) {
      EXPECT_NE(result.find("the others are kept in "), std::string::npos) << result;
      EXPECT_NE(result.find(".orvane_custmedia_tmp"), std::string::npos) << result;
    } else {
      EXPECT_EQ(result, "");
    }
    EXPECT_TRUE(ReadBytes(In(".orvane_custmedia_tmp/snd/t.wav")) == c.wantInBackup);
    EXPECT_TRUE(ReadBytes(In(".orvane_custmedia_tmp/snd/t.wav.installed")) == c.wantBesideBackup);
    platform::DeleteFileAt(In(".orvane_custmedia_tmp/snd/t.wav"));
    platform::DeleteFileAt(In(".orvane_custmedia_tmp/snd/t.wav.installed"));
  }
}

TEST_F(InstallTest, SecondGliderRemovesExtraFolders) {
  dir_.MakeDir("Sim Community \xC3\xA9/voraruravovi-airport-zelk-gear-town/scenery");
  dir_.MakeDir("Sim Community \xC3\xA9/voraruravovi-airport-pyrn-skyhold");
  ASSERT_EQ(Install(2), "");
  EXPECT_FALSE(Exists("voraruravovi-airport-zelk-gear-town"));
  EXPECT_FALSE(Exists("voraruravovi-airport-pyrn-skyhold"));
  EXPECT_TRUE(Exists("voraruravovi-nimbra-t1/manifest.json"));
}

TEST_F(InstallTest, DownloadFailuresLeaveTheInstalledProductAlone) {
  ASSERT_EQ(Install(1), "");
  const std::string manifest = ReadBytes(In("voraruravovi-airport-qvtr-brindlemoor/manifest.json"));
  struct Case {
    const char* name;
    nlohmann::json fault;
    const char* result;
  };
  using J = nlohmann::json;
  const Case cases[] = {
      {"HTML page", J{{"endpoint", "download"}, {"mode", "html_download"}, {"count", 1}},
       "Invalid download (not a ZIP)."},
      {"three bytes",
       J{{"endpoint", "download"},
         {"mode", "status"},
         {"status", 200},
         {"body", "PK\x03"},
         {"count", 1}},
       "Invalid download (not a ZIP)."},
      {"401 twice", J{{"endpoint", "download"}, {"mode", "unauthorized"}, {"count", 2}},
       "Download access denied (401). Please contact support if this persists."},
      {"404", J{{"endpoint", "download"}, {"mode", "not_found_html"}, {"count", 1}},
       "Download failed (HTTP 404)."},
      {"500", J{{"endpoint", "download"}, {"mode", "server_error"}, {"count", 1}},
       "Download failed (HTTP 500)."},
      // The tail's request and the whole download's both closed.
      {"no reply", J{{"endpoint", "download"}, {"mode", "close"}, {"count", 2}},
       "Cannot reach the server (the connection was closed): check the connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    AddFault(c.fault);
    EXPECT_EQ(Install(1), c.result);
    EXPECT_EQ(ReadBytes(In("voraruravovi-airport-qvtr-brindlemoor/manifest.json")), manifest);
    EXPECT_EQ(TempContent(), "");
  }

  ResetServer();
  AddFault({{"endpoint", "download"}, {"mode", "unauthorized"}, {"count", 1}});
  EXPECT_EQ(Install(1), "") << "a single 401 is asked again at once";
}

// A file server or CDN that still serves the previous archive after the new version was
// announced: installed whole, but the user is told once that it is not yet the new one, and
// the row then offers no update it can't deliver, only a Reinstall of what is served.
TEST_F(InstallTest, AnOlderVersionThanAnnouncedIsSaidSo) {
  StartLog(dir_.Join("logs"));
  struct Case {
    const char* announced;
    std::string result;
    const char* installLabel;
    const char* statusLine;
  };
  const Case cases[] = {
      {"1.0.4",
       "Installed v1.0.3, but the server announced v1.0.4: the new version may not be "
       "published everywhere yet. Try again in a few minutes.",
       "Reinstall", "New: v1.0.4"},
      {"1.0.4", "", "Reinstall", "New: v1.0.4"},  // said once
      {"v1.0.3", "", "", "Up to date"},
      {"1.0.2", "", "", "Up to date"},  // a newer one installed: nothing to wait for
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    gState.newestVersions[1] = c.announced;
    EXPECT_EQ(Install(1), c.result);
    const RowView row = ComputeRowView(1);
    EXPECT_EQ(row.installedLine, "Installed: v1.0.3");
    EXPECT_EQ(row.installShown ? row.installLabel : "", c.installLabel);
    EXPECT_EQ(row.statusLine, c.statusLine);
  }
  // Versions asked again: the update is offered again, and said again if still not served.
  gState.notServedVersions[1].clear();
  gState.newestVersions[1] = "1.0.4";
  EXPECT_EQ(ComputeRowView(1).installLabel, "Update");
  FlushLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  StopLog();
  EXPECT_NE(log.find("(not the announced version, installed 1.0.3, announced 1.0.4)"),
            std::string::npos)
      << log;
}

TEST_F(InstallTest, ACutConnectionIsResumedByItself) {
  PadArchive("calyra", 6);
  AddFault({{"endpoint", "download"}, {"mode", "cut"}, {"bytes", 3 << 20}, {"count", 1}});
  std::vector<std::string> phases;
  std::vector<uint64_t> resumed;
  EXPECT_EQ(InstallProduct(
                0, InstallOptions(),
                [&](int, uint64_t, uint64_t, uint64_t from) { resumed.push_back(from); },
                [&](const std::string& line) { phases.push_back(line); }),
            "");
  EXPECT_EQ(phases,
            (std::vector<std::string>{"Connection lost, resuming\u2026", "Extracting\u2026"}));
  EXPECT_EQ(DownloadRanges(), (std::vector<std::string>{"", "bytes=3145728-"}));
  EXPECT_EQ(resumed.back(), 0u) << "bytes of this install are no resumed bytes";
  EXPECT_TRUE(Exists("voraruravovi-calyra2/padding.bin"));
  EXPECT_EQ(TempContent(), "");

  // Cut again and again: the install gives up, and the next one goes on from there. (A
  // first install: nothing installed to plan a download by ranges from.)
  ASSERT_EQ(RemoveProduct(0), "");
  ResetServer();
  PadArchive("calyra", 6);
  AddFault({{"endpoint", "download"}, {"mode", "cut"}, {"bytes", 1 << 20}, {"count", 4}});
  EXPECT_EQ(Install(0), "Download incomplete. Please try again.");
  // Then the first byte and the byte at the cut, asked for alone, name one version: no
  // cache that mixes two.
  EXPECT_EQ(DownloadRanges(),
            (std::vector<std::string>{"", "bytes=1048576-", "bytes=2097152-", "bytes=3145728-",
                                      "bytes=0-0", "bytes=4194304-4194304"}));
  EXPECT_EQ(TempContent(), "orvane_download_calyra.part orvane_download_calyra.part.meta");
  resumed.clear();
  EXPECT_EQ(
      InstallProduct(0, InstallOptions(),
                     [&](int, uint64_t, uint64_t, uint64_t from) { resumed.push_back(from); }),
      "");
  EXPECT_EQ(DownloadRanges().back(), "bytes=4194304-");
  EXPECT_EQ(resumed.front(), 4194304u) << "the percentage starts where the last install stopped";
  EXPECT_EQ(TempContent(), "");
}

TEST_F(InstallTest, AKilledDownloadContinuesInTheNextInstall) {
  PadArchive("calyra", 16);
  AddFault({{"endpoint", "download"}, {"mode", "slow"}, {"seconds", 10}, {"count", 1}});
  const platform::SystemCommand program =
      BuiltProgram(CHILD_HELPER, {"install", Transport().origin, gState.token, community_});
  const uint32_t limitMs = std::chrono::milliseconds(kTestWaitLimit).count();
  EXPECT_EQ(platform::RunProcess(program, limitMs), 3) << "killed once bytes were written";
  uint64_t size = 0;
  ASSERT_TRUE(platform::FileSize(DownloadPartialPath(0), &size));
  ASSERT_GT(size, 0u) << "the killed program wrote part of the download";
  EXPECT_TRUE(platform::PathExists(DownloadNotePath(DownloadPartialPath(0))));

  EXPECT_EQ(Install(0), "");
  EXPECT_EQ(DownloadRanges().back(), "bytes=" + std::to_string(size) + "-");
  EXPECT_TRUE(Exists("voraruravovi-calyra2/padding.bin"));
  EXPECT_EQ(TempContent(), "");
}

TEST_F(InstallTest, AResumedFileThatFailsTheCheckGoesForGood) {
  PadArchive("calyra", 4);
  const std::string partial = DownloadPartialPath(0);
  AddFault({{"endpoint", "download"}, {"mode", "cut"}, {"bytes", 1 << 20}, {"count", 1}});
  ASSERT_EQ(DownloadResumable(kDownloadPathPrefix + std::string("calyra"), partial, nullptr),
            kDownloadIncomplete);
  // The start on disk is damaged: the first member's name no longer matches the directory.
  std::string bytes = ReadBytes(partial);
  bytes[31] ^= 0x20;
  dir_.WriteFile("temp/orvane_download_calyra.part", bytes);

  EXPECT_EQ(Install(0), "Invalid download (damaged or unsafe archive).");
  EXPECT_EQ(DownloadRanges().back(), "bytes=1048576-");
  EXPECT_EQ(TempContent(), "") << "neither the file nor its note is kept";
  EXPECT_EQ(Install(0), "");
  EXPECT_EQ(DownloadRanges().back(), "") << "the next install starts from the first byte";
}

TEST_F(InstallTest, PreconditionsAndLocalFailures) {
  dir_.WriteFile("temp/orvane_install_1.zip", "leftover");
  gState.token.clear();
  EXPECT_EQ(Install(1), "Please sign in to install.");
  EXPECT_EQ(TempContent(), "") << "a leftover archive goes first";
  gState.community.clear();
  EXPECT_EQ(Install(1), "Community folder not set.") << "the folder is checked first";

  gState.community = community_;
  gState.token = IssueToken("demo");
  PointTempAt(dir_.Join("no such folder"));
  EXPECT_EQ(Install(1), "Cannot write download to temp folder.");
  PointTempAt(temp_);

  Transport().origin = "http://127.0.0.1:1";
  EXPECT_EQ(Install(1), "Cannot reach the server (connection refused): check the connection.");
  EXPECT_EQ(ListFolder(community_), "") << "a refused install leaves no lock, no folder";
}

TEST_F(InstallTest, ExtractorResults) {
  struct Case {
    int forced;
    bool folderLeft;
    std::string result;
  };
  const Case cases[] = {
      {platform::kCommandNotStarted, false, platform::kExtractorMissingText},
      {platform::kCommandTimedOut, false, "Extraction timed out."},
      {2, false, "Extraction failed (exit 2)."},
      {1, true, ""},  // warnings, but the package folder is there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    gForcedResult = c.forced;
    gRunExtractor = c.folderLeft;
    gState.hooks.runProcess = [](const platform::SystemCommand& command, uint32_t limit) {
      if (!command.windowsLine.starts_with("C:\\Windows\\System32\\tar.exe")) {
        return gRealRunProcess(command, limit);
      }
      if (gRunExtractor) gRealRunProcess(command, limit);
      return gForcedResult;
    };
    EXPECT_EQ(Install(1), c.result);
    EXPECT_EQ(TempContent(), "") << "the archive is deleted whatever the outcome";
    // Refused, it leaves nothing of the program's in the Community folder either.
    if (!c.folderLeft) EXPECT_EQ(ListFolder(community_), "");
  }
}

TEST_F(InstallTest, HostileMembersNeverLandOutsideTheCommunityFolder) {
  const std::string archive = dir_.WriteFile(
      "temp/orvane_install_1.zip",
      MakeZip({{"voraruravovi-airport-qvtr-brindlemoor/manifest.json", "{\"version\": \"1\"}"},
               {"../escaped-dotdot.txt", "x"},
               {"voraruravovi-airport-qvtr-brindlemoor/../../escaped-inner.txt", "x"}}));
  EXPECT_EQ(ExtractProductArchive(1, InstallOptions(), archive),
            "Invalid download (damaged or unsafe archive).");
  EXPECT_EQ(ListFolder(dir_.path()), "Sim Community \xC3\xA9 temp");
  EXPECT_EQ(ListFolder(community_), "") << "nothing of it is written";
}

TEST_F(InstallTest, RemovalAndItsTexts) {
  ASSERT_EQ(Install(2), "");
  dir_.MakeDir("Sim Community \xC3\xA9/voraruravovi-airport-pyrn-skyhold");
  EXPECT_EQ(RemoveProduct(2), "");
  EXPECT_FALSE(Exists("voraruravovi-nimbra-t1"));
  EXPECT_FALSE(Exists("voraruravovi-airport-pyrn-skyhold"));
  EXPECT_EQ(RemoveProduct(2), "") << "an already missing folder is no error";

  ASSERT_EQ(Install(1), "");
  // A folder that survives the command (in use by the simulator).
  gState.hooks.runProcess = [](const platform::SystemCommand&, uint32_t) { return 0; };
  EXPECT_EQ(RemoveProduct(1), "Folder still exists; may be in use by MSFS.");
  gState.hooks.runProcess = [](const platform::SystemCommand&, uint32_t) {
    return platform::kCommandNotStarted;
  };
  EXPECT_EQ(RemoveProduct(1), "Remove command failed (exit -1).");
  gState.hooks.runProcess = [](const platform::SystemCommand&, uint32_t) {
    return platform::kCommandTimedOut;
  };
  EXPECT_EQ(RemoveProduct(1), "Remove command failed (exit -2).");
  gState.hooks.runProcess = gRealRunProcess;
  EXPECT_EQ(RemoveProduct(1), "");
  EXPECT_FALSE(Exists("voraruravovi-airport-qvtr-brindlemoor"));
}

namespace {

std::vector<platform::ProcessEntry> gProcesses;
std::vector<platform::ProcessEntry> FakeProcesses() { return gProcesses; }

}  // namespace

TEST_F(InstallTest, FailuresBeforeTheSwapKeepTheInstalledVersionAndTheMedia) {
  ASSERT_EQ(Install(0), "");
  // The whole archive and its extractor: a server that serves no ranges.
  AddFault({{"endpoint", "download"}, {"mode", "ignore_ranges"}});
  const std::string track = std::string(kSound) + "/Media/Custom_Media/t.wav";
  dir_.WriteFile("Sim Community \xC3\xA9/" + track, "user's track");
  const std::string before = ListFolder(community_);
  const std::string manifest = ReadBytes(In("voraruravovi-calyra2/manifest.json"));
  const auto unchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(ReadBytes(In(track)), "user's track");
    EXPECT_EQ(ReadBytes(In("voraruravovi-calyra2/manifest.json")), manifest);
    EXPECT_EQ(ListFolder(community_), before) << "no staging or set-aside folder is left";
    EXPECT_EQ(TempContent(), "");
  };

  // A damaged member: the extractor writes it and ends with an error; its checksum tells.
  const std::string damaged =
      dir_.WriteFile("temp/damaged.zip", MakeZip({{std::string(kGlider) + "/manifest.json", "{}"},
                                                  {.name = std::string(kGlider) + "/a.bin",
                                                   .data = std::string(3000, 'd'),
                                                   .badCrc = true}}));
  const std::string result = ExtractProductArchive(0, InstallOptions(), damaged);
  EXPECT_EQ(result.rfind("Extraction failed (exit ", 0), 0u) << result;
  EXPECT_TRUE(result.ends_with(" The previous version is still installed.")) << result;
  unchanged("bad checksum");

  // The extractor missing, or ending early without saying so.
  gState.hooks.runProcess = [](const platform::SystemCommand& command, uint32_t limit) {
    return command.windowsLine.find("tar.exe") != std::string::npos
               ? platform::kCommandNotStarted
               : gRealRunProcess(command, limit);
  };
  EXPECT_EQ(Install(0), std::string(platform::kExtractorMissingText) +
                            " The previous version is still installed.");
  unchanged("no extractor");
  gState.hooks.runProcess = [](const platform::SystemCommand& command, uint32_t limit) {
    return command.windowsLine.find("tar.exe") != std::string::npos
               ? 0
               : gRealRunProcess(command, limit);
  };
  EXPECT_EQ(Install(0),
            "Extraction incomplete: not every file of the archive was written. The previous "
            "version is still installed.");
  unchanged("nothing written, exit 0");
  gState.hooks.runProcess = gRealRunProcess;

  ASSERT_EQ(Install(0), "");
  EXPECT_EQ(ReadBytes(In(track)), "user's track") << "moved into the new version";
}

TEST_F(InstallTest, NothingHappensWhileTheSimulatorRuns) {
  ASSERT_EQ(Install(1), "");
  gState.hooks.listProcesses = FakeProcesses;
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"FlightSimulator2024.exe", true}, {"FlightSimulator.exe", true},
      {"flightsimulator.EXE", true},     {"FlightSimulator", false},
      {"MyFlightSimulator.exe", false},  {"FlightSimulator.exe.bak", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gProcesses = {{42, "explorer.exe"}, {43, c.name}};
    const std::string refusal = "Microsoft Flight Simulator is running (" +
                                std::string(std::string(c.name).find("2024") != std::string::npos
                                                ? "FlightSimulator2024.exe"
                                                : "FlightSimulator.exe") +
                                "). Close it, then try again.";
    EXPECT_EQ(Install(2), c.refused ? refusal : "");
    EXPECT_EQ(RemoveProduct(1), c.refused ? refusal : "");
    EXPECT_EQ(Exists("voraruravovi-airport-qvtr-brindlemoor"), c.refused);
    gState.hooks.listProcesses = [] { return std::vector<platform::ProcessEntry>(); };
    Install(1);
    gState.hooks.listProcesses = FakeProcesses;
  }
}

// The extraction takes a while; a simulator started meanwhile stops the swap, and the
// installed version stays.
TEST_F(InstallTest, ASimulatorStartedDuringTheExtractionStopsTheSwap) {
  ASSERT_EQ(Install(1), "");
  AddFault({{"endpoint", "download"}, {"mode", "ignore_ranges"}});
  const std::string manifest = ReadBytes(In("voraruravovi-airport-qvtr-brindlemoor/manifest.json"));
  const std::string before = ListFolder(community_);
  gProcesses = {{42, "explorer.exe"}};
  gState.hooks.listProcesses = FakeProcesses;
  gState.hooks.runProcess = [](const platform::SystemCommand& command, uint32_t limit) {
    const int rc = gRealRunProcess(command, limit);
    if (command.windowsLine.find("tar.exe") != std::string::npos) {
      gProcesses.push_back({43, "FlightSimulator2024.exe"});
    }
    return rc;
  };
  EXPECT_EQ(Install(1),
            "Microsoft Flight Simulator is running (FlightSimulator2024.exe). Close it, then try "
            "again. The previous version is still installed.");
  EXPECT_EQ(ReadBytes(In("voraruravovi-airport-qvtr-brindlemoor/manifest.json")), manifest);
  EXPECT_EQ(ListFolder(community_), before) << "no staging folder is left";
  EXPECT_EQ(TempContent(), "");
}

TEST_F(InstallTest, RecoveryPutsBackWhatAKilledSwapLeft) {
  ASSERT_EQ(Install(0), "");
  const std::string media = std::string(kSound) + "/Media/Custom_Media";
  const std::string waves = std::string(kWaves) + "/Custom_Media";
  dir_.WriteFile("Sim Community \xC3\xA9/" + media + "/t.wav", "track");
  dir_.WriteFile("Sim Community \xC3\xA9/" + waves + "/t.json", "wave");
  const std::string tree = ListFolder(In(kGlider));
  // Killed in the middle of the swap: the package set aside, its sound media already moved
  // into the staged new version, the waveforms not yet.
  const std::string ended = std::to_string(kEndedProcess);
  const std::string previous = ".orvane/previous_0_" + ended;
  const std::string staging = ".orvane/staging_0_" + ended;
  ASSERT_TRUE(platform::CreateDirectories(In(previous)));
  ASSERT_TRUE(platform::RenamePath(In(kGlider), In(previous + "/" + kGlider)));
  ASSERT_TRUE(platform::CreateDirectories(In(staging + "/" + std::string(kSound) + "/Media")));
  ASSERT_TRUE(platform::RenamePath(In(previous + "/" + media), In(staging + "/" + media)));
  dir_.WriteFile("temp/orvane_install_0_" + ended + "_3.zip", "partial");
  dir_.WriteFile("temp/orvane_install_2.zip", "an older version's");
  // A tool's error file, its copy killed while the tool ran; this copy's own and names that
  // only look alike stay.
  dir_.WriteFile("temp/orvane_tool_errors_" + ended + "_0.txt", "tar: cut");
  const std::string own =
      "orvane_tool_errors_" + std::to_string(platform::CurrentProcessId()) + "_0.txt";
  dir_.WriteFile("temp/" + own, "");
  dir_.WriteFile("temp/orvane_tool_errors_" + ended + "_.txt", "");
  dir_.WriteFile("temp/orvane_tool_errors__1.txt", "");

  RecoverInterruptedInstalls();
  EXPECT_EQ(ListFolder(community_), kGlider);
  EXPECT_EQ(ListFolder(In(kGlider)), tree);
  EXPECT_EQ(ReadBytes(In(media + "/t.wav")), "track");
  EXPECT_EQ(ReadBytes(In(waves + "/t.json")), "wave");
  EXPECT_EQ(TempContent(),
            own + " orvane_tool_errors_" + ended + "_.txt orvane_tool_errors__1.txt");
  for (const std::string& name :
       {own, "orvane_tool_errors_" + ended + "_.txt", std::string("orvane_tool_errors__1.txt")}) {
    ASSERT_TRUE(platform::DeleteFileAt(dir_.Join("temp/" + name)));
  }

  // Killed after the new version was in place: only the old one's leftovers go.
  ASSERT_TRUE(platform::CreateDirectories(In(previous + "/" + kGlider + "/old")));
  RecoverInterruptedInstalls();
  EXPECT_EQ(ListFolder(community_), kGlider);
  EXPECT_EQ(ReadBytes(In(media + "/t.wav")), "track");

  // A copy that holds the product's lock is at work: its folders are its own business, and
  // a second install says so before it downloads anything.
  const std::string stop = dir_.Join("stop");
  const uint32_t limitMs = std::chrono::milliseconds(kTestWaitLimit).count();
  std::thread holder([&] {
    platform::RunProcess(BuiltProgram(CHILD_HELPER, {"hold-lock", ProductLockPath(0), stop}),
                         limitMs);
  });
  const auto lockedElsewhere = [] {
    platform::FileLock probe;
    return probe.TryLock(ProductLockPath(0)).error() == platform::FileError::kInUse;
  };
  const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
  while (!lockedElsewhere() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(lockedElsewhere()) << "the other copy took the lock";
  // This copy's temporary folder is another than the holder's (another Windows account's,
  // on a shared packages drive): the lock is in the Community folder, where both look.
  PointTempAt(dir_.MakeDir("another account's temp"));
  // Its process id is that of some live process; the lock, not the id, says it is at work.
  const uint32_t other = testing_support::AnotherRunningProcess();
  ASSERT_NE(other, 0u);
  const std::string busy = ".orvane/staging_0_" + std::to_string(other);
  dir_.MakeDir("Sim Community \xC3\xA9/" + busy);
  ResetServer();
  RecoverInterruptedInstalls();
  EXPECT_TRUE(Exists(busy));
  EXPECT_EQ(Install(0),
            "Another copy of the installer is installing this product. The previous "
            "version is still installed.");
  EXPECT_EQ(DownloadRanges().size(), 0u) << "refused before the download";
  EXPECT_EQ(Install(1), "") << "other products are free";
  dir_.WriteFile("stop", "");
  holder.join();

  // The copy ended: a folder named after a live process that holds no lock is a leftover.
  EXPECT_EQ(Install(0), "");
  EXPECT_FALSE(Exists(busy));
}

// Every file and folder below `root` with its bytes, one line each, by its relative path.
std::string TreeText(const std::string& root, const std::string& prefix = "") {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(root + (prefix.empty() ? "" : "/" + prefix), &entries);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::string text;
  for (const platform::FolderEntry& entry : entries) {
    const std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    text += entry.isDirectory ? name + "/\n" + TreeText(root, name)
                              : name + " " + ReadBytes(root + "/" + name) + "\n";
  }
  return text;
}

// Beside the packages there is one folder of the program's own, hidden, and only while it
// holds something: the installed files' index while the product is installed.
TEST_F(InstallTest, TheProgramsFilesStayInOneHiddenFolder) {
  ASSERT_EQ(Install(0), "");
  EXPECT_EQ(ListFolder(community_), kGlider);
  EXPECT_FALSE(ReadInstalledIndex(0).empty()) << "the index is read from there";
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(In(".orvane")).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
#endif
  EXPECT_EQ(RemoveProduct(0), "");
  EXPECT_EQ(ListFolder(community_), "");
  EXPECT_FALSE(Exists(".orvane")) << "emptied, it goes";
}

// The whole swap with each of its renames failing (a scanner holding a folder): the
// install fails or ends, and after the recovery the package is whole with the user's media;
// none of it is ever deleted on the way.
TEST_F(InstallTest, TheWholeSwapFailingAtEachStepLosesNothing) {
  ASSERT_EQ(Install(0), "");
  const std::string media = std::string(kSound) + "/Media/Custom_Media/t.wav";
  dir_.WriteFile("Sim Community \xC3\xA9/" + media, "track");
  const std::string package = TreeText(In(kGlider));
  AddFault({{"endpoint", "download"}, {"mode", "ignore_ranges"}});
  platform::InjectNameChangeFaults(-1, 0, platform::FileError::kInUse);
  ASSERT_EQ(Install(0), "");
  const int steps = platform::NameChangesCounted();
  ASSERT_GE(steps, 3);
  // Twice in a row: the way back fails too.
  for (int count : {1, 2}) {
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("rename " + std::to_string(step) + " fails " + std::to_string(count) + "x");
      platform::InjectNameChangeFaults(step, count, platform::FileError::kInUse);
      const std::string result = Install(0);
      platform::InjectNameChangeFaults(-1, 0, platform::FileError::kInUse);
      RecoverInterruptedInstalls();
      EXPECT_TRUE(TreeText(In(kGlider)) == package) << result;
      EXPECT_EQ(ListFolder(community_), kGlider);
    }
  }
}

// Its holder deletes the lock file as it lets go, so that nothing stays; copies that opened
// the file just before must then not hold it beside one that made it anew.
TEST_F(InstallTest, ALockWhoseFileGoesIsNeverHeldTwice) {
  const std::string path = dir_.Join("lock");
  std::atomic<int> holders{0};
  std::atomic<int> twice{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> copies;
  for (int copy = 0; copy < 4; ++copy) {
    copies.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        platform::FileLock lock;
        if (!lock.TryLock(path)) continue;
        if (holders.fetch_add(1) != 0) ++twice;
        ++taken;
        std::this_thread::yield();
        holders.fetch_sub(1);
        lock.ReleaseDeleting();
      }
    });
  }
  for (std::thread& copy : copies) copy.join();
  EXPECT_EQ(twice.load(), 0);
  EXPECT_GT(taken.load(), 100);
  EXPECT_FALSE(platform::PathExists(path));
}

// What an older version kept beside the packages under its own names (its lock, the index, a
// paused download, a killed swap with the user's media in its staging folder, a replaced
// version half deleted) moves into the one folder and is recovered there. Each move failing
// once, or a power cut, loses nothing: the product waits, refused, until all can move.
TEST_F(InstallTest, WhatAnOlderVersionLeftMovesIntoTheOneFolder) {
  ASSERT_EQ(Install(0), "");
  const std::string media = std::string(kSound) + "/Media/Custom_Media/t.wav";
  const std::string root = "Sim Community \xC3\xA9/";
  dir_.WriteFile(root + media, "track");
  const std::string package = TreeText(In(kGlider));
  const std::string index = ReadBytes(In(".orvane/index_calyra.json"));
  ASSERT_FALSE(index.empty());
  const std::string ended = std::to_string(kEndedProcess);
  const std::string previous = ".orvane_previous_0_" + ended;
  const std::string staging = ".orvane_staging_0_" + ended;
  const auto leaveOldNames = [&] {
    DeleteTree(In(".orvane"));
    dir_.WriteFile(root + ".orvane_lock_calyra", "");
    dir_.WriteFile(root + ".orvane_index_calyra.json", index);
    dir_.WriteFile(root + ".orvane_paused_calyra/.orvane_kept.json", R"({"kept": 5, "of": 9})");
    dir_.WriteFile(root + ".orvane_deleting_0_" + ended + "/old", "x");
    ASSERT_TRUE(platform::CreateDirectories(In(previous)));
    ASSERT_TRUE(platform::RenamePath(In(kGlider), In(previous + "/" + kGlider)));
    ASSERT_TRUE(platform::CreateDirectories(In(staging + "/" + kSound + "/Media")));
    ASSERT_TRUE(platform::RenamePath(In(previous + "/" + kSound + "/Media/Custom_Media"),
                                     In(staging + "/" + kSound + "/Media/Custom_Media")));
  };
  const auto allMovedAndRecovered = [&] {
    EXPECT_EQ(ListFolder(community_), ".orvane/paused_calyra " + std::string(kGlider));
    EXPECT_TRUE(TreeText(In(kGlider)) == package) << "the package as it was, media included";
    EXPECT_TRUE(ReadBytes(In(".orvane/index_calyra.json")) == index);
    const std::optional<PausedAmount> kept = ReadPausedAmount(0);
    EXPECT_TRUE(kept && kept->kept == 5 && kept->of == 9);
  };
  const auto trackKept = [&] {
    for (const std::string& at :
         {In(media), In(staging + "/" + media), In(".orvane/staging_0_" + ended + "/" + media),
          In(".orvane/previous_0_" + ended + "/" + media)}) {
      if (ReadBytes(at) == "track") return true;
    }
    return false;
  };

  leaveOldNames();
  platform::InjectNameChangeFaults(-1, 0, platform::FileError::kInUse);
  RecoverInterruptedInstalls();
  const int steps = platform::NameChangesCounted();
  allMovedAndRecovered();
  ASSERT_GE(steps, 6);

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("move " + std::to_string(step) + " fails once");
    leaveOldNames();
    platform::InjectNameChangeFaults(step, 1, platform::FileError::kInUse);
    RecoverInterruptedInstalls();
    platform::InjectNameChangeFaults(-1, 0, platform::FileError::kInUse);
    EXPECT_TRUE(trackKept());
    // The old set-aside version still waits: nothing may go over it or remove it meanwhile.
    EXPECT_EQ(RefusedWhileRollBackPending(0).ok(),
              !Exists(previous) && !Exists(".orvane/previous_0_" + ended));
    RecoverInterruptedInstalls();
    allMovedAndRecovered();
  }

  SCOPED_TRACE("a power cut after the moves");
  leaveOldNames();
  platform::RecordUnflushedWrites(true);
  RecoverInterruptedInstalls();
  platform::SimulatePowerCut();
  EXPECT_TRUE(trackKept());
  RecoverInterruptedInstalls();
  allMovedAndRecovered();
}

// Without a temporary folder that can be written, a whole download stops before anything
// changes and says why; an update by ranges stages in the Community folder and needs none,
// nor does a removal.
TEST_F(InstallTest, NoWritableTemporaryFolderNoHarm) {
  PointTempAt(dir_.Join("no such temp"));
  EXPECT_EQ(Install(1), "Cannot write download to temp folder.");
  EXPECT_EQ(ListFolder(community_), "");
  PointTempAt(temp_);
  ASSERT_EQ(Install(1), "");
  PointTempAt(dir_.Join("no such temp"));
  EXPECT_EQ(Install(1), "") << "a repair by ranges";
  EXPECT_EQ(ListFolder(community_), "voraruravovi-airport-qvtr-brindlemoor");
  EXPECT_EQ(RemoveProduct(1), "");
  EXPECT_EQ(ListFolder(community_), "");
}

namespace {

platform::SystemCommand gOtherCopy;  // the update the hook below starts
int gOtherCopyExit = -1;

// A recovery at work in this copy (deleting a staging folder an ended run left) when
// another copy starts an update of the same product.
int UpdateElsewhereDuringTheRecovery(const platform::SystemCommand& command, uint32_t limit) {
  if (command.argv.back().find("staging_0_" + std::to_string(kEndedProcess)) != std::string::npos) {
    gOtherCopyExit = platform::RunProcess(gOtherCopy, limit);
  }
  return gRealRunProcess(command, limit);
}

std::string gInstallDuringTheRecovery = "not run";
std::thread gInstaller;

// The same, with the update started in this copy: it waits for the recovery.
int UpdateHereDuringTheRecovery(const platform::SystemCommand& command, uint32_t limit) {
  if (command.argv.back().find("staging_0_" + std::to_string(kEndedProcess)) != std::string::npos) {
    gInstaller = std::thread(
        [] { gInstallDuringTheRecovery = InstallProduct(0, InstallOptions(), nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return gRealRunProcess(command, limit);
}

}  // namespace

// Two copies of the program on one Community folder, each with its own temporary folder
// (two Windows accounts, a shared packages drive): an update and a start-up recovery, in
// each order, stay out of each other's way.
TEST_F(InstallTest, AnUpdateAndARecoveryOfAnotherCopyKeepOutOfEachOthersWay) {
  ASSERT_EQ(Install(0), "");
  const std::string track = std::string(kSound) + "/Media/Custom_Media/t.wav";
  dir_.WriteFile("Sim Community \xC3\xA9/" + track, "track");
  const std::string ready = dir_.Join("ready");
  const std::string go = dir_.Join("go");
  const uint32_t limitMs = std::chrono::milliseconds(kTestWaitLimit).count();
  const platform::SystemCommand update =
      BuiltProgram(CHILD_HELPER, {"slow-swap", Transport().origin, gState.token, community_,
                                  dir_.MakeDir("other temp"), ready, go});

  // The update first: it has set the old version aside when this copy starts.
  std::atomic<int> exit{-1};
  std::thread other([&] { exit = platform::RunProcess(update, limitMs); });
  const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
  while (!platform::PathExists(ready) && exit < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(platform::PathExists(ready)) << "the other copy reached its swap";
  EXPECT_FALSE(Exists(kGlider)) << "the old version is set aside";
  const std::string during = ListFolder(community_);
  RecoverInterruptedInstalls();
  EXPECT_EQ(ListFolder(community_), during) << "the other copy's folders are its own";
  dir_.WriteFile("go", "");
  other.join();
  EXPECT_EQ(exit.load(), 0);
  EXPECT_EQ(ReadBytes(ready + ".result"), "");
  EXPECT_EQ(ReadInstalledVersion(0), "1.2.0");
  EXPECT_EQ(ReadBytes(In(track)), "track");
  EXPECT_EQ(ListFolder(community_), kGlider);

  // The recovery first: an update that starts while it puts back what an ended run left
  // says another copy is at work, and changes nothing.
  dir_.WriteFile("Sim Community \xC3\xA9/.orvane/staging_0_" + std::to_string(kEndedProcess) + "/x",
                 "");
  platform::DeleteFileAt(ready);
  gOtherCopy = update;
  gState.hooks.runProcess = UpdateElsewhereDuringTheRecovery;
  RecoverInterruptedInstalls();
  gState.hooks.runProcess = gRealRunProcess;
  EXPECT_EQ(gOtherCopyExit, 0);
  EXPECT_EQ(ReadBytes(ready + ".result"),
            "Another copy of the installer is installing this product. The previous version is "
            "still installed.");
  EXPECT_EQ(ReadBytes(In(track)), "track");
  EXPECT_EQ(ListFolder(community_), kGlider);

  // An update in this copy that starts then waits for the recovery, then goes on.
  dir_.WriteFile("Sim Community \xC3\xA9/.orvane/staging_0_" + std::to_string(kEndedProcess) + "/x",
                 "");
  gState.hooks.runProcess = UpdateHereDuringTheRecovery;
  RecoverInterruptedInstalls();
  gInstaller.join();
  gState.hooks.runProcess = gRealRunProcess;
  EXPECT_EQ(gInstallDuringTheRecovery, "");
  EXPECT_EQ(ReadBytes(In(track)), "track");
  EXPECT_EQ(ListFolder(community_), kGlider);
}

namespace {

std::atomic<bool> gDeletionMayGo{false};
std::atomic<int> gDeletionsHeld{0};

// Holds the deletion of a replaced version until the test lets it go.
int HoldTheDeletion(const platform::SystemCommand& command, uint32_t limit) {
  if (command.argv.back().find("deleting_") != std::string::npos) {
    ++gDeletionsHeld;
    const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
    while (!gDeletionMayGo && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return gRealRunProcess(command, limit);
}

}  // namespace

// The version an install replaces is deleted after the install has returned ("Done."):
// under a name the recovery never puts back, in nobody's way but the next swap of the same
// product, which waits for it; what a kill left of it the next start deletes.
TEST_F(InstallTest, TheReplacedVersionGoesAfterTheInstallReturns) {
  ASSERT_EQ(Install(0), "");
  gDeletionMayGo = false;
  gDeletionsHeld = 0;
  DeleteReplacedInBackground();
  gState.hooks.runProcess = HoldTheDeletion;
  std::thread second;
  const core::ScopeExit restored([&] {
    gDeletionMayGo = true;
    if (second.joinable()) second.join();
    WaitForCleanUps();
    DeleteReplacedInBackground(false);
    gState.hooks.runProcess = gRealRunProcess;
  });
  const std::string deleting = ".orvane/deleting_0_" + std::to_string(platform::CurrentProcessId());
  ASSERT_EQ(Install(0), "");
  EXPECT_EQ(gDeletionsHeld.load(), 1);
  EXPECT_EQ(ListFolder(community_), deleting + " " + kGlider);
  EXPECT_EQ(ReadInstalledVersion(0), "1.2.0");
  RecoverInterruptedInstalls();
  EXPECT_TRUE(Exists(deleting)) << "a clean-up at work is no leftover";

  std::atomic<bool> secondDone{false};
  std::string secondResult;
  second = std::thread([&] {
    secondResult = Install(0);
    secondDone = true;
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(secondDone) << "the next swap of the product waits for the clean-up";
  gDeletionMayGo = true;
  second.join();
  EXPECT_EQ(secondResult, "");
  WaitForCleanUps();
  EXPECT_EQ(ListFolder(community_), kGlider);

  // Killed during a clean-up: the next start deletes the rest, and never puts it back,
  // even where no package took its place.
  const std::string ended = ".orvane/deleting_0_" + std::to_string(kEndedProcess);
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed);
    if (!installed) DeleteTree(In(kGlider));
    dir_.WriteFile("Sim Community \xC3\xA9/" + ended + "/" + kGlider + "/manifest.json", "{}");
    RecoverInterruptedInstalls();
    EXPECT_EQ(ListFolder(community_), installed ? kGlider : "");
  }
}

namespace {

// The glider kept elsewhere under a name of the user's, linked into the Community folder,
// with a track of the user's. Empty when this system makes no symbolic links.
std::string LinkTheGliderFromElsewhere(TempDir& dir, const std::string& link) {
  const std::string target = dir.MakeDir("elsewhere/my glider");
  dir.WriteFile("elsewhere/my glider/manifest.json", "{\"package_version\": \"0.5.0\"}");
  dir.WriteFile("elsewhere/my glider/" +
                    std::string(kSound).substr(std::string(kGlider).size() + 1) +
                    "/Media/Custom_Media/t.wav",
                "track");
  std::error_code error;
  std::filesystem::create_directory_symlink(platform::NativePath(target),
                                            platform::NativePath(link), error);
  return error || !platform::IsLink(link) ? "" : target;
}

std::string gElsewhere;  // where the hooks below find the staged new version
std::string gHomeNote;   // the note on the linked package's home, as the swap left it

// Lists no simulator; once the new version is staged, puts a file of its own where the
// user's media goes, so that moving the media in fails after the old version was set aside.
std::vector<platform::ProcessEntry> NoSimulatorButMediaInTheWay() {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(gElsewhere + "/.orvane", &entries);
  for (const platform::FolderEntry& entry : entries) {
    const std::string staged = gElsewhere + "/.orvane/" + entry.name + "/" + kSound;
    if (entry.name.starts_with("staging_0_") && platform::IsDirectory(staged)) {
      platform::CreateDirectories(staged + "/Media/Custom_Media");
      platform::ReplaceFileBytes(staged + "/Media/Custom_Media/in the way", "");
    }
  }
  return {};
}

// Keeps what is in the staged media's place, and the note the swap has written by then.
int KeepTheStagedMedia(const platform::SystemCommand& command, uint32_t limit) {
  if (command.argv.back().find("staging_0_") == std::string::npos ||
      !command.argv.back().ends_with("Custom_Media")) {
    return gRealRunProcess(command, limit);
  }
  const std::string previous = ".orvane/previous_0_" + std::to_string(platform::CurrentProcessId());
  gHomeNote = ReadBytes(gState.community + "/" + previous + "/.orvane_home");
  return 0;
}

}  // namespace

// Packages kept on another drive and linked in stay there: the update is staged beside the
// link's target and swapped there; the link is left as the user made it.
TEST_F(InstallTest, ALinkedPackageStaysALink) {
  const std::string target = LinkTheGliderFromElsewhere(dir_, In(kGlider));
  if (target.empty()) GTEST_SKIP() << "no symbolic links here";
  const std::string track = std::string(kSound) + "/Media/Custom_Media/t.wav";

  ASSERT_EQ(Install(0), "");
  EXPECT_TRUE(platform::IsLink(In(kGlider)));
  EXPECT_EQ(ReadInstalledVersion(0), "1.2.0");
  EXPECT_EQ(ReadBytes(In(track)), "track");
  EXPECT_EQ(ListFolder(community_), kGlider);
  EXPECT_EQ(ListFolder(dir_.Join("elsewhere")), "my glider") << "nothing of ours is left there";
  EXPECT_EQ(ReadBytes(target + "/manifest.json"),
            ReadBytes(In(kGlider + std::string("/manifest.json"))));
  EXPECT_EQ(Install(0), "") << "and again, by ranges";
  EXPECT_TRUE(platform::IsLink(In(kGlider)));
  EXPECT_EQ(ReadBytes(In(track)), "track");

  // A swap that fails puts back the old version where the link leads, the link as it was.
  ASSERT_TRUE(
      platform::ReplaceFileBytes(target + "/manifest.json", "{\"package_version\": \"0.5.0\"}"));
  const std::string before = ListFolder(target);
  gElsewhere = dir_.Join("elsewhere");
  const auto listProcesses = gState.hooks.listProcesses;
  gState.hooks.listProcesses = NoSimulatorButMediaInTheWay;
  gState.hooks.runProcess = KeepTheStagedMedia;
  EXPECT_EQ(Install(0),
            "Could not move your custom media into the new version. The previous version is still "
            "installed.");
  gState.hooks.listProcesses = listProcesses;
  gState.hooks.runProcess = gRealRunProcess;
  EXPECT_EQ(gHomeNote, platform::ResolvedFolder(gElsewhere) + "\nmy glider")
      << "while the link may lead nowhere, the recovery can find its target";
  EXPECT_TRUE(platform::IsLink(In(kGlider)));
  EXPECT_EQ(ReadInstalledVersion(0), "0.5.0");
  EXPECT_EQ(ListFolder(target), before);
  EXPECT_EQ(ListFolder(community_), kGlider);
  EXPECT_EQ(ListFolder(dir_.Join("elsewhere")), "my glider");

  // Removing the link leaves its target alone.
  EXPECT_EQ(RemoveProduct(0), "");
  EXPECT_FALSE(Exists(kGlider));
  EXPECT_EQ(ListFolder(target), before);
}

// Killed in the middle of a linked package's swap: the link waits in the set-aside folder,
// its target beside itself, the track already in the new version.
TEST_F(InstallTest, RecoveryPutsBackALinkedPackage) {
  const std::string target = LinkTheGliderFromElsewhere(dir_, In(kGlider));
  if (target.empty()) GTEST_SKIP() << "no symbolic links here";
  const std::string before = ListFolder(target);
  const std::string ended = std::to_string(kEndedProcess);
  const std::string elsewhere = dir_.Join("elsewhere");
  const std::string previous = ".orvane/previous_0_" + ended;
  const std::string sound = std::string(kSound).substr(std::string(kGlider).size() + 1);
  const std::string media = sound + "/Media/Custom_Media";
  ASSERT_TRUE(platform::CreateDirectories(In(previous)));
  ASSERT_TRUE(platform::ReplaceFileBytes(In(previous + "/.orvane_home"),
                                         platform::ResolvedFolder(elsewhere) + "\nmy glider"));
  ASSERT_TRUE(platform::RenamePath(In(kGlider), In(previous + "/" + kGlider)));
  ASSERT_TRUE(platform::CreateDirectories(elsewhere + "/" + previous));
  ASSERT_TRUE(platform::RenamePath(target, elsewhere + "/" + previous + "/my glider"));
  const std::string staged = elsewhere + "/.orvane/staging_0_" + ended + "/" + kGlider;
  ASSERT_TRUE(platform::CreateDirectories(staged + "/" + sound + "/Media"));
  ASSERT_TRUE(platform::RenamePath(elsewhere + "/" + previous + "/my glider/" + media,
                                   staged + "/" + media));
  // Another run, killed while it extracted beside the link's target.
  dir_.WriteFile("elsewhere/.orvane/staging_0_" + std::to_string(kEndedProcess - 2) + "/x", "");

  RecoverInterruptedInstalls();
  EXPECT_TRUE(platform::IsLink(In(kGlider)));
  EXPECT_EQ(ListFolder(community_), kGlider);
  EXPECT_EQ(ListFolder(elsewhere), "my glider");
  EXPECT_EQ(ListFolder(target), before);
  EXPECT_EQ(ReadBytes(In(std::string(kSound) + "/Media/Custom_Media/t.wav")), "track");
}

TEST_F(InstallTest, OfflineInstallFromTheUsersOwnArchive) {
  gState.token.clear();  // no session needed
  const std::string airport = "voraruravovi-airport-qvtr-brindlemoor";
  const std::string archive =
      dir_.WriteFile("Downloads/qvtr.zip",
                     MakeZip({{airport + "/manifest.json", "{\"package_version\": \"1.0.3\"}"},
                              {airport + "/scenery/a.bgl", std::string(3000, 'a')}}));
  EXPECT_EQ(IdentifyArchive(archive).product, 1);
  EXPECT_EQ(InstallFromLocalArchive(1, InstallOptions(), archive), "");
  EXPECT_EQ(ReadInstalledVersion(1), "1.0.3");
  EXPECT_TRUE(platform::PathExists(archive)) << "the user's file stays";

  // Kept inside the very folder the install replaces, it still stays.
  const std::string inside = In(airport + "/downloads/qvtr-1.0.4.zip");
  const std::string newer =
      MakeZip({{airport + "/manifest.json", "{\"package_version\": \"1.0.4\"}"}});
  dir_.WriteFile("Sim Community \xC3\xA9/" + airport + "/downloads/qvtr-1.0.4.zip", newer);
  EXPECT_EQ(InstallFromLocalArchive(1, InstallOptions(), inside), "");
  EXPECT_EQ(ReadInstalledVersion(1), "1.0.4");
  EXPECT_TRUE(ReadBytes(inside) == newer) << "put back where the user kept it";
  EXPECT_EQ(TempContent(), "");

  struct Case {
    const char* name;
    std::string bytes;
    int product;
    std::string result;
  };
  const Case cases[] = {
      {"another vendor's", MakeZip({{"othervendor-pkg/manifest.json", "{}"}}), -1,
       kNotAProductArchiveText},
      {"not a ZIP", "Rar!\x1a\x07", -1, kNotAProductArchiveText},
      {"cut short", MakeZip({{airport + "/manifest.json", "{}"}}).substr(0, 60), -1,
       "The archive is damaged or incomplete. Nothing was changed."},
      {"a readme beside the folder",
       MakeZip({{"readme.txt", "x"}, {airport + "/manifest.json", "{}"}}), -1,
       "The archive holds more than the product's folder (readme.txt). Nothing was changed."},
      {"one product's folder, another's member",
       MakeZip({{airport + "/manifest.json", "{}"}, {"voraruravovi-nimbra-t1/x", "x"}}), -1,
       "The archive holds more than the product's folder (voraruravovi-nimbra-t1). Nothing was "
       "changed."},
      {"another product's archive", MakeZip({{"voraruravovi-nimbra-t1/manifest.json", "{}"}}), 2,
       kNotAProductArchiveText},
      {"gone before the install", "", -1, "The dropped file can't be found. Nothing was changed."},
  };
  const std::string before = ReadBytes(In(airport + "/manifest.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.WriteFile("Downloads/case.zip", c.bytes);
    if (c.bytes.empty()) platform::DeleteFileAt(path);
    EXPECT_EQ(IdentifyArchive(path).product, c.product);
    EXPECT_EQ(InstallFromLocalArchive(1, InstallOptions(), path), c.result);
    EXPECT_EQ(ReadBytes(In(airport + "/manifest.json")), before) << "nothing was changed";
  }
}

namespace {

std::mutex gGate;
std::condition_variable gGateChanged;
bool gExtracting = false;
bool gGo = false;

// Holds the airport's extraction until the test lets it go.
int HeldExtraction(const platform::SystemCommand& command, uint32_t limit) {
  if (command.windowsLine.find("tar.exe") != std::string::npos &&
      command.windowsLine.find("staging_1_") != std::string::npos) {
    std::unique_lock<std::mutex> lock(gGate);
    gExtracting = true;
    gGateChanged.notify_all();
    gGateChanged.wait_for(lock, kTestWaitLimit, [] { return gGo; });
  }
  return gRealRunProcess(command, limit);
}

}  // namespace

// Installs of different products run at the same time: one's recovery and swap leave the
// other's staging folder alone.
TEST_F(InstallTest, TwoProductsInstallAtTheSameTime) {
  const std::string airport = "voraruravovi-airport-qvtr-brindlemoor";
  const std::string first =
      dir_.WriteFile("Downloads/qvtr.zip",
                     MakeZip({{airport + "/manifest.json", "{\"package_version\": \"1.0.3\"}"}}));
  const std::string second = dir_.WriteFile(
      "Downloads/nimbra.zip",
      MakeZip({{"voraruravovi-nimbra-t1/manifest.json", "{\"package_version\": \"1.1.0\"}"}}));
  gExtracting = false;
  gGo = false;
  gState.hooks.runProcess = HeldExtraction;
  std::string firstResult = "not run";
  std::thread airportInstall(
      [&] { firstResult = InstallFromLocalArchive(1, InstallOptions(), first); });
  bool held = false;
  {
    std::unique_lock<std::mutex> lock(gGate);
    held = gGateChanged.wait_for(lock, kTestWaitLimit, [] { return gExtracting; });
  }
  EXPECT_TRUE(held) << "the airport's extraction never started";
  EXPECT_EQ(InstallFromLocalArchive(2, InstallOptions(), second), "");
  RecoverInterruptedInstalls();
  {
    std::lock_guard<std::mutex> lock(gGate);
    gGo = true;
  }
  gGateChanged.notify_all();
  airportInstall.join();
  gState.hooks.runProcess = gRealRunProcess;
  EXPECT_EQ(firstResult, "");
  EXPECT_EQ(ReadInstalledVersion(1), "1.0.3");
  EXPECT_EQ(ReadInstalledVersion(2), "1.1.0");
  EXPECT_EQ(ListFolder(community_), airport + " voraruravovi-nimbra-t1");
}
