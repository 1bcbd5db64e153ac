// The support log: whole lines in order, rotation that keeps five files, secrets hidden.
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/temp_dir.h"

using namespace core;
using namespace testing_support;

namespace {

const std::regex kLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) [a-z]+( [a-z]+)?: [^\n]*)");

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { StopLog(); }
  TempDir dir_;
};

}  // namespace

TEST_F(LogTest, OneEventOneLineAndNoSecret) {
  const std::string folder = dir_.Join("logs");
  LogInfo("install calyra", "before the writer started");
  StartLog(folder);
  EXPECT_EQ(LogFolder(), folder);
  const std::string token = "Tok-3f9a8c1d2e7B";
  HideInLog(token);
  // Words the log uses, which a careless secret may be: hiding them would show the secret.
  for (const char* word : {"install", "update", "voraruravovi-calyra2", "Calyra 2 Glider 2024"}) {
    HideInLog(word);
  }
  LogWarning("net", "GET /validate with Bearer " + token + " failed, again: " + token);
  LogError("install calyra", "Extraction failed (exit 1).\r\ntar: cannot open abc");
  // A field or a line cut where a secret stands: hidden before the cut, never half shown.
  LogInfo("net", "reply: " + LogField("{\"echo\": \"" + token + "\"}", 18));
  LogInfo("net", std::string(kMaxLogText - 8, '.') + token);
  FlushLog();
  std::vector<std::string> lines = Lines(folder + "/orvane.log");
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : {lines[3], lines[4]}) {
    EXPECT_EQ(line.find(token.substr(0, 6)), std::string::npos) << line;
  }
  EXPECT_NE(lines[3].find("[hidden]"), std::string::npos) << lines[3];
  lines.resize(3);
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  EXPECT_TRUE(lines[0].ends_with(" INFO install calyra: before the writer started"));
  EXPECT_TRUE(
      lines[1].ends_with(" WARN net: GET /validate with Bearer [hidden] failed, again: [hidden]"))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with("Extraction failed (exit 1).  tar: cannot open abc")) << lines[2];
  EXPECT_NE(lines[0].find("install calyra"), std::string::npos) << lines[0];
}

TEST_F(LogTest, RotationKeepsFiveFilesAndEveryLineNotRotatedAway) {
  const std::string folder = dir_.Join("logs");
  constexpr uint64_t kMax = 4096;
  StartLog(folder, kMax);
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) {
    LogInfo("test", "line " + std::to_string(i));
    if (i % 500 == 0) FlushLog();  // several batches, as over a long run
  }
  FlushLog();
  std::vector<std::string> kept;  // oldest first
  for (const char* name :
       {"orvane.4.log", "orvane.3.log", "orvane.2.log", "orvane.1.log", "orvane.log"}) {
    const std::string path = folder + "/" + name;
    uint64_t size = 0;
    ASSERT_TRUE(platform::FileSize(path, &size)) << name;
    EXPECT_LE(size, kMax) << name;
    for (const std::string& line : Lines(path)) kept.push_back(line);
  }
  EXPECT_FALSE(platform::PathExists(folder + "/orvane.5.log"));
  ASSERT_FALSE(kept.empty());
  // What is kept is the newest lines, each once, none missing between them.
  const int first = kCount - static_cast<int>(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(kept[i].ends_with(" INFO test: line " + std::to_string(first + i))) << kept[i];
  }
}

TEST_F(LogTest, WritersAtOnceInterleaveWholeLinesOnly) {
  const std::string folder = dir_.Join("logs");
  StartLog(folder);
  const std::string payload(200, 'x');
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w, &payload] {
      for (int i = 0; i < 1000; ++i) {
        LogInfo("worker", std::to_string(w) + " " + std::to_string(i) + " " + payload);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  StopLog();
  const std::vector<std::string> lines = Lines(folder + "/orvane.log");
  EXPECT_EQ(lines.size(), 4000u);
  int next[4] = {};
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, kLine)) << line;
    int w = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("worker: ") + 8, "%d %d", &w, &i), 2);
    ASSERT_TRUE(w >= 0 && w < 4);
    EXPECT_EQ(i, next[w]++) << "each writer's lines in its order";
    EXPECT_TRUE(line.ends_with(payload));
  }
}

// Text from archives and servers is data in the log: nothing in it moves a terminal's
// cursor, hides the rest of a line or starts a line of its own, and nothing is longer than a
// line may be.
TEST(LogText, OutsideTextIsWrittenAsData) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain t\xC3\xA9xt", "plain t\xC3\xA9xt"},
      {"a\r\nb", "a  b"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[2Jx", "esc\\x1b[2Jx"},
      {"tab\tvt\x0b"
       "del\x7f",
       "tab\\x09vt\\x0bdel\\x7f"},
      {"nel\xC2\x85"
       "csi\xC2\x9b",
       "nel\\u0085csi\\u009b"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      {"overlong\xC0\xAF", "overlong\\xc0\\xaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.in), c.out) << c.in;

  const std::string huge(300000, 'v');
  const std::string kept = LogText(huge);
  EXPECT_LT(kept.size(), 16u * 1024);
  EXPECT_TRUE(kept.ends_with("\xE2\x80\xA6 (300000 bytes)")) << kept.substr(kept.size() - 40);
  EXPECT_EQ(LogField("short"), "short");
  EXPECT_EQ(LogField("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xE2\x80\xA6 (4 bytes)")
      << "cut between letters";
}

// A link at the log's place does not send the log's lines into the file it names.
TEST_F(LogTest, ALinkAtTheLogsPlaceIsNotFollowed) {
  const std::string folder = dir_.MakeDir("logs");
  const std::string victim = dir_.WriteFile("victim.txt", "keep me");
  std::error_code error;
  std::filesystem::create_symlink(std::filesystem::u8path(victim),
                                  std::filesystem::u8path(folder + "/orvane.log"), error);
  if (error) GTEST_SKIP() << "no symbolic links here";
  StartLog(folder);
  LogInfo("start", "a line that must not reach the link's target");
  FlushLog();
  StopLog();
  EXPECT_EQ(ReadBytes(victim), "keep me");
}

// The log names the user's folders and products: other accounts on the machine don't read it,
// neither in a folder it makes nor in one an older version left open to all.
TEST_F(LogTest, TheLogsFolderIsTheUsersOwn) {
#ifdef _WIN32
  GTEST_SKIP() << "the folder inherits the user's profile permissions";
#else
  namespace fs = std::filesystem;
  const std::string made = dir_.Join("state/orvane");
  StartLog(made);
  StopLog();
  const std::string open = dir_.MakeDir("open");
  fs::permissions(fs::u8path(open), fs::perms::all);
  StartLog(open);
  StopLog();
  for (const std::string& folder : {made, open}) {
    const fs::perms perms = fs::status(fs::u8path(folder)).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << folder;
    EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_all) << folder;
  }
#endif
}
