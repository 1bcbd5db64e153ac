/*
 * Tests the installer's settings file: its path under the roaming app-data folder, the exact bytes
 * a save writes, and how a load fills the shared installer state field by field and when it asks
 * for the media list. It also covers unusable paths, failed renames, leftover temporaries and
 * oversized files. Every test works on the global gState through Set and Current. SetUp and
 * TearDown reset that state and point the app-data folder into a fresh temporary directory, so no
 * test reads another's leftovers or touches the real profile.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/state.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace core;

using testing_support::ListFolder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::UseAppDataFolder;

namespace {

// How often a load of the settings asked for the media list to be loaded too.
int gMediaLoads = 0;
// LoadSettings returns true when it wants the media list loaded. Counting those calls lets a test
// check that the media list is asked for once for each file that opened, and never when there is
// no file or no usable path.
void Load() {
  if (LoadSettings()) ++gMediaLoads;
}

class SettingsTest : public ::testing::Test {
 protected:
  // The state is reset first so defaults apply, then the app-data folder is pointed into this
  // test's directory so a save never reaches the real profile. The counter is a file-level global,
  // so it must be zeroed here too.
  void SetUp() override {
    ResetInstallerState();
    UseAppDataFolder(dir_.Join("Roaming"));
    gMediaLoads = 0;
  }
  // Resetting again keeps values set on the shared gState from reaching tests that run later.
  void TearDown() override { ResetInstallerState(); }

  // The bytes are read raw, with no text-mode conversion, so CR LF line ends and the missing final
  // newline can be checked exactly.
  std::string FileBytes() { return ReadBytes(dir_.Join("Roaming/orvane/installer.json")); }

  TempDir dir_;
};

// The six persisted fields of gState, compared as one value so a single expectation reports every
// field that differs.
struct Fields {
  std::string token, username, savedUser, savedPass;
  bool rememberMe;
  std::string community;
};

Fields Current() {
  return {gState.token,     gState.username,   gState.savedUser,
          gState.savedPass, gState.rememberMe, gState.community};
}

void Set(const Fields& f) {
  gState.token = f.token;
  gState.username = f.username;
  gState.savedUser = f.savedUser;
  gState.savedPass = f.savedPass;
  gState.rememberMe = f.rememberMe;
  gState.community = f.community;
}

bool operator==(const Fields& a, const Fields& b) {
  return a.token == b.token && a.username == b.username && a.savedUser == b.savedUser &&
         a.savedPass == b.savedPass && a.rememberMe == b.rememberMe && a.community == b.community;
}

// Lets gtest print both sides of a failed comparison.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{" << f.token << "|" << f.username << "|" << f.savedUser << "|" << f.savedPass
             << "|" << f.rememberMe << "|" << f.community << "}";
}

}  // namespace

TEST_F(SettingsTest, PathIsOwnFolderUnderRoamingAppData) {
  EXPECT_EQ(SettingsFilePath(), dir_.Join("Roaming") + "\\orvane\\installer.json");
  EXPECT_EQ(ListFolder(dir_.path()), "") << "the path alone creates nothing";
}

// Keys come out in alphabetical order with a two-space indent and CR LF line ends. Quotes and
// backslashes are escaped, while the non-ASCII bytes are written as they are.
TEST_F(SettingsTest, SaveWritesSortedPrettyCrLfWithoutFinalNewline) {
  Set({"tok", "pilot", "pilot@example.com", "s3cret \"x\"", true,
       "D:\\MSFS Packages\\Community \xC3\xA9"});
  SaveSettings();
  EXPECT_EQ(FileBytes(),
            "{\r\n"
            "  \"community\": \"D:\\\\MSFS Packages\\\\Community \xC3\xA9\",\r\n"
            "  \"remember_me\": true,\r\n"
            "  \"saved_pass\": \"s3cret \\\"x\\\"\",\r\n"
            "  \"saved_user\": \"pilot@example.com\",\r\n"
            "  \"token\": \"tok\",\r\n"
            "  \"username\": \"pilot\"\r\n"
            "}");
  EXPECT_EQ(ListFolder(dir_.Join("Roaming/orvane")), "installer.json");

  const Fields saved = Current();
  // Blanking the strings before the load proves the values come back from the file and not from
  // memory.
  Set({"", "", "", "", true, ""});
  Load();
  EXPECT_EQ(Current(), saved) << "backslashes and non-ASCII letters read back unchanged";
  EXPECT_EQ(gMediaLoads, 1);
}

// The download limit is read on its own: a file without it, or with a value that is no
// count of KB/s, means no limit and spoils nothing else; it is written only when set.
TEST_F(SettingsTest, TheDownloadLimitIsReadApartAndWrittenOnlyWhenSet) {
  struct Case {
    const char* json;
    uint32_t limit;
  };
  // 2000 is read as 2048 while 1500 stays 1500. A negative value, a string, a fraction and
  // 5000000000 (more than uint32_t holds) all fall back to 0.
  const Case cases[] = {
      // An earlier version's offer of 2 MB/s, counted in KB of 1,000 bytes.
      {R"({"downloadLimitKBps": 2000, "community": "C"})", 2048},
      {R"({"downloadLimitKBps": 1500, "community": "C"})", 1500},
      {R"({"community": "C"})", 0},
      {R"({"downloadLimitKBps": -5, "community": "C"})", 0},
      {R"({"downloadLimitKBps": "fast", "community": "C"})", 0},
      {R"({"downloadLimitKBps": 2.5, "community": "C"})", 0},
      {R"({"downloadLimitKBps": 5000000000, "community": "C"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Seeding 7 before each load shows that a missing or bad value is reset to 0, not merely left
    // as it was.
    gState.downloadLimitKBps = 7;
    dir_.WriteFile("Roaming/orvane/installer.json", c.json);
    Load();
    EXPECT_EQ(gState.downloadLimitKBps.load(), c.limit);
    // The community is read in every case, so a bad limit never ends the rest of the load.
    EXPECT_EQ(CurrentCommunity(), "C");
  }
  gState.downloadLimitKBps = 500;
  SaveSettings();
  // Sorted after "community" and before "remember_me", the limit's line ends in a comma.
  EXPECT_NE(FileBytes().find("\"downloadLimitKBps\": 500,\r\n"), std::string::npos) << FileBytes();
  gState.downloadLimitKBps = 0;
  SaveSettings();
  EXPECT_EQ(FileBytes().find("downloadLimitKBps"), std::string::npos);
}

// With remember-me off, only the written file gets empty saved_user and saved_pass. The in-memory
// values stay, as the last two checks show.
TEST_F(SettingsTest, RememberMeOffWritesEmptyLoginButKeepsItInMemory) {
  Set({"t", "u", "pilot", "pw", false, ""});
  SaveSettings();
  EXPECT_NE(FileBytes().find("\"remember_me\": false,\r\n  \"saved_pass\": \"\",\r\n  "
                             "\"saved_user\": \"\","),
            std::string::npos)
      << FileBytes();
  EXPECT_EQ(gState.savedUser, "pilot");
  EXPECT_EQ(gState.savedPass, "pw");
}

TEST_F(SettingsTest, LoadStopsAtFirstFailureAndLoadsMediaOnlyWhenFileOpened) {
  const Fields before{"old-t", "old-u", "old-su", "old-sp", false, "old-c"};
  struct Case {
    const char* name;
    const char* file;  // null: no settings file at all
    Fields want;
    int mediaLoads;
  };
  // Fields are read in the order token, username, saved_user, saved_pass, remember_me, community,
  // and the first value of the wrong type ends the load. For example, a numeric username keeps T
  // but leaves username and everything after it old, and a null token changes nothing. Absent keys
  // take the defaults: empty strings and remember_me true. Text after the object is ignored. Any
  // file that exists triggers one media load, even when it is empty or not JSON.
  const Case cases[] = {
      {"no file", nullptr, before, 0},
      {"not JSON", "hello", before, 1},
      {"array", "[{\"token\": \"x\"}]", before, 1},
      {"lone string", "\"token\"", before, 1},
      {"username is a number",
       "{\"token\": \"T\", \"username\": 7, \"community\": \"C\"}",
       {"T", "old-u", "old-su", "old-sp", false, "old-c"},
       1},
      {"remember_me as a string",
       "{\"token\": \"T\", \"username\": \"U\", \"saved_user\": \"SU\", \"saved_pass\": \"SP\", "
       "\"remember_me\": \"yes\", \"community\": \"C\"}",
       {"T", "U", "SU", "SP", false, "old-c"},
       1},
      {"null token", "{\"token\": null, \"username\": \"U\"}", before, 1},
      {"missing keys take defaults",
       "{\"username\": \"U\", \"extra\": [1]}",
       {"", "U", "", "", true, ""},
       1},
      {"text after the object", "{\"token\": \"T\"}\r\ngarbage {", {"T", "", "", "", true, ""}, 1},
      {"empty file", "", before, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so the "no file" case cannot read a file an earlier case
    // wrote.
    TempDir fresh;
    UseAppDataFolder(fresh.Join("Roaming"));
    if (c.file) fresh.WriteFile("Roaming/orvane/installer.json", c.file);
    Set(before);
    gMediaLoads = 0;
    Load();
    EXPECT_EQ(Current(), c.want);
    EXPECT_EQ(gMediaLoads, c.mediaLoads);
  }
}

// An empty app-data folder gives an empty path. Load and save then both return without touching
// anything, and no media load is asked for.
TEST_F(SettingsTest, UnusablePathSkipsLoadAndSave) {
  UseAppDataFolder("");
  EXPECT_EQ(SettingsFilePath(), "");
  Load();
  SaveSettings();
  EXPECT_EQ(gMediaLoads, 0);

  // 259 characters is the most a path may hold, counted in UTF-16 units.
  const std::string base = dir_.path() + "\\";
  // Base, room 'a's and the 22-character tail add up to exactly 259 ASCII characters, which is
  // also 259 UTF-16 units. Swapping the last 'a' for a four-byte sequence that needs a surrogate
  // pair makes 260 units, so the limit is counted in units, not bytes.
  const size_t room = 259 - base.size() - std::string("\\orvane\\installer.json").size();
  UseAppDataFolder(base + std::string(room, 'a'));
  EXPECT_EQ(SettingsFilePath().size(), 259u);
  UseAppDataFolder(base + std::string(room - 1, 'a') + "\xF0\x9F\x98\x80");  // one more unit
  EXPECT_EQ(SettingsFilePath(), "");
  gState.token = "t";
  SaveSettings();
  // With the path rejected, the save creates neither the long folder nor anything else.
  EXPECT_EQ(ListFolder(dir_.path()), "");
}

// The invalid byte becomes the UTF-8 replacement character (EF BF BD) rather than failing the
// whole save.
TEST_F(SettingsTest, InvalidUtf8IsReplacedNotFatal) {
  gState.username = "pil\xFFot";
  SaveSettings();
  EXPECT_NE(FileBytes().find("\"username\": \"pil\xEF\xBF\xBDot\""), std::string::npos);
}

TEST_F(SettingsTest, FailedSaveLeavesNoTemporaryFile) {
  // A folder where the settings file belongs can't be replaced by a file: the rename fails.
  dir_.MakeDir("Roaming/orvane/installer.json");
  gState.token = "new";
  SaveSettings();
  // Only the blocking folder is left: the temporary written before the failed rename was deleted.
  EXPECT_EQ(ListFolder(dir_.Join("Roaming/orvane")), "installer.json");
}

TEST_F(SettingsTest, TemporariesOfEndedWritersGoAndHugeFilesAreNotRead) {
  // A save killed between writing and renaming leaves its temporary, token and all.
  const uint32_t running = testing_support::AnotherRunningProcess();
  ASSERT_NE(running, 0u);
  // Temporaries are named installer.json.tmp<process id>-<n>. This one carries the id of a process
  // that is running, so the cleanup must spare it.
  const std::string live = "installer.json.tmp" + std::to_string(running) + "-0";
  // This name's id is taken to belong to no running process, so the load deletes it. The name with
  // a non-numeric id is never touched.
  dir_.WriteFile("Roaming/orvane/installer.json.tmp999999937-4", "{\"token\": \"secret\"}");
  dir_.WriteFile("Roaming/orvane/" + live, "another copy's save in progress");
  dir_.WriteFile("Roaming/orvane/installer.json.tmpX-1", "not ours");
  dir_.WriteFile("Roaming/orvane/installer.json", "{\"token\": \"T\"}");
  Load();
  EXPECT_EQ(gState.token, "T");
  EXPECT_EQ(ListFolder(dir_.Join("Roaming/orvane")),
            "installer.json " + live + " installer.json.tmpX-1");

  // A save runs the same cleanup of an ended writer's temporary before writing.
  dir_.WriteFile("Roaming/orvane/installer.json.tmp999999937-5", "{}");
  SaveSettings();
  EXPECT_EQ(ListFolder(dir_.Join("Roaming/orvane")),
            "installer.json " + live + " installer.json.tmpX-1")
      << "a save clears them too";

  // A settings file far larger than any this program writes is not read.
  ResetInstallerState();
  // The folder is pointed into the temporary directory again after the reset, as SetUp does.
  UseAppDataFolder(dir_.Join("Roaming"));
  gMediaLoads = 0;
  // 2u << 20 is 2,097,152 bytes of token, over 2 MiB. The file is refused before parsing, so the
  // token keeps its reset value of "".
  dir_.WriteFile("Roaming/orvane/installer.json",
                 "{\"token\": \"" + std::string(2u << 20, 't') + "\"}");
  Load();
  EXPECT_EQ(gState.token, "");
  EXPECT_EQ(gMediaLoads, 1) << "it opened: the media list loads";
}

#ifndef _WIN32
// On POSIX the file is created with mode 0600, readable and writable by its owner only.
TEST_F(SettingsTest, TheFileIsTheUsersAlone) {
  gState.token = "T";
  SaveSettings();
  struct stat info = {};
  ASSERT_EQ(stat(dir_.Join("Roaming/orvane/installer.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}
#endif
