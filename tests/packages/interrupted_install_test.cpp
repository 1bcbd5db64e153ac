// Installs that are cut short for real (Linux only): a Community folder on a small tmpfs
// that fills up, and the program with its extractor killed at random points, again and
// again, over an install from a downloaded archive and over an update by byte ranges from
// the local vendor server. After each, the installed package is the old or the new version
// whole, and the user's custom media is byte for byte what it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "net/transport.h"
#include "packages/install.h"
#include "packages/own_folders.h"
#include "packages/recovery.h"
#include "packages/staging.h"
#include "packages/tree_check.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"

using namespace core;
using namespace net;
using namespace packages;

extern char** environ;

using namespace testing_support;

namespace {

const std::string kGlider = "voraruravovi-calyra2";
const std::string kSoundMedia =
    kGlider + "/SimObjects/Airplanes/Calyra2/common/sound/Media/Custom_Media";
const std::string kWaveMedia =
    kGlider + "/html_ui/Pages/VCockpit/Instruments/VidavOvada/waves/Custom_Media";

std::string gSelf;

// A glider archive of `files` files of `fileSize` bytes; `version` changes the manifest
// and every file's bytes.
std::string GliderArchive(int version, int files, size_t fileSize) {
  std::vector<ZipMember> members = {
      {kGlider + "/manifest.json",
       "{\"package_version\": \"1." + std::to_string(version) + ".0\"}"}};
  std::mt19937 random(static_cast<unsigned>(version));
  for (int i = 0; i < files; ++i) {
    std::string data(fileSize + static_cast<size_t>(version) * 17, '\0');
    for (char& c : data) c = static_cast<char>(random());
    members.push_back({kGlider + "/SimObjects/part" + std::to_string(i % 7) + "/file" +
                           std::to_string(i) + ".bin",
                       data});
  }
  return MakeZip(members);
}

// A glider archive whose version `version` differs from version 1 in its manifest and
// `changed` of its `files` files: an update that ranges fetch a small part of.
std::string UpdatedGliderArchive(int version, int files, int changed, size_t fileSize) {
  std::vector<ZipMember> members = {
      {kGlider + "/manifest.json",
       "{\"package_version\": \"1." + std::to_string(version) + ".0\"}"}};
  std::mt19937 random(1);
  for (int i = 0; i < files; ++i) {
    std::string data(fileSize, '\0');
    for (char& c : data) c = static_cast<char>(random());
    if (i < changed) data[0] = static_cast<char>(version);
    members.push_back({kGlider + "/SimObjects/part" + std::to_string(i % 7) + "/file" +
                           std::to_string(i) + ".bin",
                       data});
  }
  return MakeZip(members);
}

// Every file below `root` (custom media left out) with its size and checksum.
void Snapshot(const std::string& root, const std::string& prefix,
              std::map<std::string, std::string>* out) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(root, &entries);
  for (const auto& entry : entries) {
    const std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (entry.name == "Custom_Media") continue;
    if (entry.isDirectory) {
      Snapshot(root + "/" + entry.name, name, out);
      continue;
    }
    uint32_t crc = 0;
    FileCrc32(root + "/" + entry.name, &crc);
    (*out)[name] = std::to_string(entry.size) + ":" + std::to_string(crc);
  }
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  Snapshot(root, "", &out);
  return out;
}

// The children of a process (its extractor), from /proc.
std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> children;
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder("/proc", &entries);
  for (const auto& entry : entries) {
    std::string stat;
    if (!platform::ReadFileBytes("/proc/" + entry.name + "/stat", &stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent) {
      children.push_back(static_cast<pid_t>(std::stoi(entry.name)));
    }
  }
  return children;
}

// Waits until the process has really stopped (a SIGSTOP is delivered when it is next
// scheduled), so that it can start no child after this returns.
void WaitUntilStopped(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::string stat;
    if (!platform::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat", &stat)) return;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return;
    const char state = stat[close + 2];
    if (state == 'T' || state == 't' || state == 'Z') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

pid_t StartDriver(std::vector<std::string> args) {
  args.insert(args.begin(), gSelf);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn(&pid, gSelf.c_str(), nullptr, nullptr, argv.data(), environ);
  return pid;
}

class InterruptedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallerState();
    community_ = dir_.MakeDir("Community");
    temp_ = dir_.MakeDir("temp");
    env_.Set("TMPDIR", temp_);
  }
  void TearDown() override {
    if (mounted_) umount2(community_.c_str(), MNT_DETACH);
    env_.Restore();
  }
  // The Community folder on its own small volume; false where mounting is not allowed.
  bool MountSmallVolume(int megabytes) {
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    mounted_ = mount("tmpfs", community_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }
  std::string Archive(const std::string& bytes) {
    return dir_.WriteFile("temp/archive-" + std::to_string(count_++) + ".zip", bytes);
  }
  void AddMedia() {
    std::mt19937 random(7);
    for (int i = 0; i < 3; ++i) {
      std::string data(300000 + i, '\0');
      for (char& c : data) c = static_cast<char>(random());
      media_[kSoundMedia + "/track" + std::to_string(i) + ".wav"] = data;
    }
    media_[kWaveMedia + "/track0_wave.json"] = "{\"peaks\": [1, 2, 3]}";
    for (const auto& [path, bytes] : media_) dir_.WriteFile("Community/" + path, bytes);
  }
  void ExpectMediaIntact() {
    for (const auto& [path, bytes] : media_) {
      EXPECT_EQ(ReadBytes(community_ + "/" + path) == bytes, true) << path;
    }
  }

  TempDir dir_;
  EnvOverrides env_;
  std::string community_;
  std::string temp_;
  std::map<std::string, std::string> media_;
  bool mounted_ = false;
  int count_ = 0;
};

std::string gFiller;

}  // namespace

TEST_F(InterruptedInstallTest, AFullDiskKeepsTheInstalledVersion) {
  if (!MountSmallVolume(40)) GTEST_SKIP() << "mounting a tmpfs needs root";
  gState.community = community_;
  const std::string oldArchive = GliderArchive(1, 40, 150000);
  const std::string newArchive = GliderArchive(2, 40, 150000);
  ASSERT_EQ(ExtractProductArchive(0, InstallOptions(), Archive(oldArchive)), "");
  AddMedia();
  const auto installed = Snapshot(community_ + "/" + kGlider);

  // Too little room from the start: refused before anything is touched.
  gFiller = community_ + "/filler";
  uint64_t free = 0;
  ASSERT_TRUE(platform::FreeDiskSpace(community_, &free));
  ASSERT_TRUE(platform::ReplaceFileBytes(gFiller, std::string(free - (20u << 20), 'f')));
  const TempDir logs;
  StartLog(logs.path());
  std::string result = ExtractProductArchive(0, InstallOptions(), Archive(newArchive));
  StopLog();
  EXPECT_EQ(result.rfind("Not enough free space for the installation: it needs ", 0), 0u) << result;
  EXPECT_TRUE(result.ends_with(" are free. The previous version is still installed.")) << result;
  // The support log holds the figures behind the line, in bytes.
  const std::string log = ReadBytes(logs.path() + "/orvane.log");
  unsigned long long needed = 0;
  unsigned long long available = 0;
  const size_t room = log.rfind("INFO preflight: room for the install: ");
  ASSERT_NE(room, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + room,
                        "INFO preflight: room for the install: %llu B needed, %llu B free", &needed,
                        &available),
            2)
      << log;
  EXPECT_LT(available, needed) << log;
  platform::DeleteFileAt(gFiller);

  // The disk fills up while the extractor writes (another program takes the room).
  const auto realRun = gState.hooks.runProcess;
  gState.hooks.runProcess = [](const platform::SystemCommand& command, uint32_t limit) {
    if (command.argv[0] == "bsdtar") {
      uint64_t left = 0;
      platform::FreeDiskSpace(ParentFolder(gFiller), &left);
      platform::ReplaceFileBytes(gFiller, std::string(left - (3u << 20), 'f'));
    }
    return platform::RunProcess(command, limit);
  };
  result = ExtractProductArchive(0, InstallOptions(), Archive(newArchive));
  EXPECT_EQ(result, "Extraction failed (exit 1). The previous version is still installed.");
  EXPECT_EQ(Snapshot(community_ + "/" + kGlider), installed);
  ExpectMediaIntact();
  EXPECT_EQ(ListFolder(community_), "filler " + kGlider) << "the staging folder is gone";

  gState.hooks.runProcess = realRun;
  platform::DeleteFileAt(gFiller);
  EXPECT_EQ(ExtractProductArchive(0, InstallOptions(), Archive(newArchive)), "");
  ExpectMediaIntact();
}

// Starts the install `start(round)` gives again and again, kills it with its children at a
// random moment between `from` and `to` percent of an install's span, and checks what recovery
// leaves: one of `trees` whole, the media intact, nothing else in the Community folder. Prints the
// figures.
void KillLoop(const std::string& name, const std::string& community,
              const std::map<std::string, std::string> (&trees)[2],
              const std::map<std::string, std::string>& media,
              const std::function<pid_t(int round)>& start, int rounds, int from, int to) {
  // How long one whole install takes, to spread the kills over it.
  const auto begin = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start(1), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);

  std::mt19937 random(2026);
  std::map<std::string, int> phases;
  int losses = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const pid_t driver = start(round);
    const int64_t first = span.count() * from / 100;
    std::this_thread::sleep_for(std::chrono::microseconds(
        first + static_cast<int64_t>(random() % (span.count() * (to - from) / 100 + 1))));
    // Frozen first, so it starts no extractor between finding its children and the kill.
    kill(driver, SIGSTOP);
    WaitUntilStopped(driver);
    for (pid_t child : Children(driver)) kill(child, SIGKILL);
    kill(driver, SIGKILL);
    waitpid(driver, &status, 0);

    // Where the kill landed, from what it left behind.
    std::vector<platform::FolderEntry> left;
    platform::ListFolder(community + "/.orvane", &left);
    std::string phase = WIFEXITED(status) ? "finished" : "before staging";
    for (const auto& entry : left) {
      if (entry.name.rfind("staging_", 0) == 0 && phase != "swap") phase = "staging";
      if (entry.name.rfind("previous_", 0) == 0 || entry.name.rfind("inplace_", 0) == 0) {
        phase = "swap";
      }
      if (entry.name.rfind("deleting_", 0) == 0) phase = "clean-up";
    }
    ++phases[phase];

    RecoverInterruptedInstalls();
    const auto now = Snapshot(community + "/" + kGlider);
    EXPECT_TRUE(now == trees[0] || now == trees[1]) << "a mixed package after a kill in " << phase;
    for (const auto& [path, bytes] : media) {
      if (ReadBytes(community + "/" + path) != bytes) ++losses;
    }
    EXPECT_EQ(ListFolder(community), kGlider);
  }
  EXPECT_EQ(losses, 0);
  std::string figures = name + ": " + std::to_string(rounds) + " rounds, one install " +
                        std::to_string(span.count() / 1000) + " ms;";
  for (const auto& [phase, count] : phases) figures += " " + phase + " " + std::to_string(count);
  figures += "; media files lost " + std::to_string(losses);
  std::printf("%s\n", figures.c_str());
  EXPECT_GE(phases["staging"], 1);
  EXPECT_GE(phases["swap"] + phases["finished"], 1);
}

TEST_F(InterruptedInstallTest, KilledAtRandomPointsNothingIsLost) {
  const std::string versions[2] = {GliderArchive(1, 120, 120000), GliderArchive(2, 120, 120000)};
  std::map<std::string, std::string> trees[2];
  for (int v = 0; v < 2; ++v) {
    const std::string folder = dir_.MakeDir("reference" + std::to_string(v));
    gState.community = folder;
    ASSERT_EQ(ExtractProductArchive(0, InstallOptions(), Archive(versions[v])), "");
    trees[v] = Snapshot(folder + "/" + kGlider);
  }
  gState.community = community_;
  ASSERT_EQ(ExtractProductArchive(0, InstallOptions(), Archive(versions[0])), "");
  AddMedia();

  // Past the program's own start (about a third of the span), up to a little after its end.
  KillLoop(
      "kill loop", community_, trees, media_,
      [&](int round) {
        return StartDriver({"--install", community_, Archive(versions[round % 2])});
      },
      60, 33, 113);
  ExpectMediaIntact();
  EXPECT_EQ(ExtractProductArchive(0, InstallOptions(), Archive(versions[1])), "")
      << "the next install succeeds";
  EXPECT_EQ(Snapshot(community_ + "/" + kGlider), trees[1]);
  ExpectMediaIntact();
}

class InterruptedUpdateTest : public VendorServerTest {};

// The same over updates by byte ranges: the staging folder then holds links to the installed
// files, and the kill may land while pieces are fetched.
TEST_F(InterruptedUpdateTest, KilledAtRandomPointsNothingIsLost) {
  TempDir dir;
  EnvOverrides env;
  env.Set("TMPDIR", dir.MakeDir("temp"));
  const std::string community = dir.MakeDir("Community");
  // Smaller than the loop above: every other round sends the server the other version.
  const std::string versions[2] = {UpdatedGliderArchive(1, 60, 4, 60000),
                                   UpdatedGliderArchive(2, 60, 4, 60000)};
  const std::string token = IssueToken("demo");
  gState.token = token;
  DownloadRetries().firstDelay = std::chrono::milliseconds(1);
  std::map<std::string, std::string> trees[2];
  for (int v = 0; v < 2; ++v) {
    gState.community = dir.MakeDir("reference" + std::to_string(v));
    ServeArchive("calyra", versions[v]);
    ASSERT_EQ(InstallProduct(0, InstallOptions(), nullptr), "");
    trees[v] = Snapshot(gState.community + "/" + kGlider);
  }
  gState.community = community;
  ServeArchive("calyra", versions[0]);
  ASSERT_EQ(InstallProduct(0, InstallOptions(), nullptr), "");
  std::map<std::string, std::string> media;
  media[kSoundMedia + "/track0.wav"] = std::string(300000, 'w');
  media[kWaveMedia + "/track0_wave.json"] = "{\"peaks\": [1, 2, 3]}";
  for (const auto& [path, bytes] : media) dir.WriteFile("Community/" + path, bytes);

  int served = 0;
  KillLoop(
      "ranged kill loop", community, trees, media,
      [&](int round) {
        if (round % 2 != served) ServeArchive("calyra", versions[served = round % 2]);
        // Now and then an index that no longer fits: read as no index.
        if (round % 5 == 4)
          dir.WriteFile("Community/.orvane/index_calyra.json", "{\"format\": 1, \"fi");
        return StartDriver({"--update", community, token});
      },
      50, 15, 80);
  const nlohmann::json requests = ServerRequests();
  const bool ranged = std::any_of(requests.begin(), requests.end(), [](const nlohmann::json& r) {
    return r["headers"].value("range", "").starts_with("bytes=") &&
           !r["headers"].value("range", "").starts_with("bytes=-");
  });
  EXPECT_TRUE(ranged) << "the updates went by ranges";
  DownloadRetries() = RetryPolicy();
}

int main(int argc, char** argv) {
  gSelf = argv[0];
  SealFromMachine();
  if (argc == 4 && std::string(argv[1]) == "--install") {
    gState.community = argv[2];
    return ExtractProductArchive(0, InstallOptions(), argv[3]).empty() ? 0 : 1;
  }
  if (argc == 4 && std::string(argv[1]) == "--update") {
    net::Transport().origin = ServerOrigin();
    gState.community = argv[2];
    gState.token = argv[3];
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
    // As the program does: the replaced version is deleted after the install returns.
    DeleteReplacedInBackground();
    const bool installed = InstallProduct(0, InstallOptions(), nullptr).empty();
    WaitForCleanUps();
    return installed ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
