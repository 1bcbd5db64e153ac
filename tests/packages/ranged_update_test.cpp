// Installs by byte ranges against the local vendor server: the result must be the tree the
// whole download gives, byte for byte, whatever changed and whatever the server does.
#include "packages/ranged_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "core/state.h"
#include "core/text.h"
#include "net/account.h"
#include "net/rate_limit.h"
#include "net/stop.h"
#include "packages/catalog.h"
#include "packages/install.h"
#include "packages/installed_index.h"
#include "packages/own_folders.h"
#include "packages/paused.h"
#include "packages/recovery.h"
#include "packages/row_view.h"
#include "packages/staging.h"
#include "packages/swap_in_place.h"
#include "packages/tree_check.h"
#include "packages/update_preview.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"

using namespace core;
using namespace packages;
using namespace testing_support;

namespace {

const std::string kGlider = "voraruravovi-calyra2";
const std::string kVoices = kGlider + "/SimObjects/Airplanes/Calyra2/common/sound/NAV_Voices/";
const std::string kManifest = kGlider + "/manifest.json";
const std::string kSoundXml = kGlider + "/SimObjects/Airplanes/Calyra2/common/sound/sound.xml";

// Every file below `root`, by its path relative to it, with its bytes; the installed files'
// indexes left out (they hold the files' times, which differ from run to run).
void CollectTree(const std::string& root, const std::string& prefix,
                 std::map<std::string, std::string>* tree) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(root + "/" + prefix, &entries);
  for (const platform::FolderEntry& entry : entries) {
    if (prefix == ".orvane" && entry.name.starts_with("index_")) continue;
    const std::string name = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (entry.isDirectory) {
      (*tree)[name + "/"] = "";
      CollectTree(root, name, tree);
    } else {
      (*tree)[name] = ReadBytes(root + "/" + name);
    }
  }
}

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  CollectTree(root, "", &tree);
  return tree;
}

// Bytes asked for by "bytes=A-B" ranges (the tail's "-N" and whole requests left out).
uint64_t RangedBytes(const std::vector<std::string>& ranges) {
  uint64_t total = 0;
  for (const std::string& range : ranges) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) == 2) {
      total += last - first + 1;
    }
  }
  return total;
}

// How a file is changed behind the installer's back.
enum class Edit {
  kNewTime,   // rewritten, its time moved on by two seconds
  kTimeKept,  // rewritten in place (the same file), its last-write time put back
  kRestored,  // replaced by a copy that keeps the time (a backup restored, an Explorer copy)
};

// Changes the file's bytes as `edit` says, to the full precision of the system's clock
// (std::filesystem rounds it to seconds on Windows).
void EditFile(const std::string& path, const std::string& bytes, Edit edit) {
#ifdef _WIN32
  const std::wstring wide = Utf8ToWide(path);
  FILETIME time{};
  HANDLE before =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(before, INVALID_HANDLE_VALUE);
  GetFileTime(before, nullptr, nullptr, &time);
  CloseHandle(before);
  if (edit == Edit::kTimeKept) {
    HANDLE same = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              TRUNCATE_EXISTING, 0, nullptr);
    ASSERT_NE(same, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(same, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(same);
  } else {
    ASSERT_TRUE(platform::ReplaceFileBytes(path, bytes));
  }
  ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
  if (edit == Edit::kNewTime) value.QuadPart += 20000000;
  time = {value.LowPart, value.HighPart};
  HANDLE after = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(after, INVALID_HANDLE_VALUE);
  SetFileTime(after, nullptr, nullptr, &time);
  CloseHandle(after);
#else
  const std::filesystem::path file(path);
  const auto time = std::filesystem::last_write_time(file);
  if (edit == Edit::kTimeKept) {
    FILE* same = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(same, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), same);
    std::fclose(same);
  } else {
    ASSERT_TRUE(platform::ReplaceFileBytes(path, bytes));
  }
  std::filesystem::last_write_time(file,
                                   edit == Edit::kNewTime ? time + std::chrono::seconds(2) : time);
#endif
}

InstallOptions Without(std::initializer_list<int> options) {
  InstallOptions chosen;
  for (const int option : options) chosen.flags[static_cast<size_t>(option)] = false;
  return chosen;
}

class RangedUpdateTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    community_ = dir_.MakeDir("Community");
    reference_ = dir_.MakeDir("Reference");
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env_.Set(name, temp_.path());
    gState.community = community_;
    gState.token = IssueToken("demo");
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
    DownloadRetries().weakValidatorPause = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    env_.Restore();
    DownloadRetries() = RetryPolicy();
    gState.downloadLimitKBps = 0;
    ForgetUpdatePreviews();
    VendorServerTest::TearDown();
  }

  // Version A: the server's glider with a member large enough that the rest is fetched by
  // ranges, not found in the archive's tail.
  void InstallVersionA(const InstallOptions& options = InstallOptions()) {
    ResetServer();
    PadArchive("calyra", 1);
    ASSERT_EQ(InstallProduct(0, options, nullptr), "");
  }

  // The same install as today's whole download gives it, into the reference folder.
  std::map<std::string, std::string> WholeDownloadTree(const InstallOptions& options) {
    gState.community = reference_;
    DeleteTree(reference_ + "/" + kGlider);
    AddFault({{"endpoint", "download"}, {"mode", "ignore_ranges"}, {"count", 1}});
    EXPECT_EQ(InstallProduct(0, options, nullptr), "");
    gState.community = community_;
    return Tree(reference_);
  }

  // Makes the index vouch for `member` as it is now (a forged or stale index), for `version`.
  void RestampIndex(const std::string& member, const std::string& version) {
    const std::string path = community_ + "/.orvane/index_calyra.json";
    nlohmann::json json = nlohmann::json::parse(ReadBytes(path));
    json["version"] = version;
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(ParentFolder(community_ + "/" + member), &entries));
    for (nlohmann::json& row : json["files"]) {
      if (row[0] != member) continue;
      for (const platform::FolderEntry& entry : entries) {
        if (member.ends_with("/" + entry.name)) {
          row = {member, entry.size, entry.writeTime, row[3], entry.fileId, entry.changeTime};
        }
      }
    }
    ASSERT_TRUE(platform::ReplaceFileBytes(path, json.dump()));
  }

  std::string Update(const InstallOptions& options = InstallOptions()) {
    status_.clear();
    return InstallProduct(0, options, nullptr, nullptr,
                          [this](const std::string& line) { status_ = line; });
  }

  TempDir dir_;
  TempDir temp_;
  std::string community_;
  std::string reference_;
  std::string status_;
  EnvOverrides env_;
};

}  // namespace

TEST_F(RangedUpdateTest, EveryKindOfChangeEndsAsTheWholeDownloadWould) {
  const int japanese = kOptionFirstVoice + 15;
  struct Case {
    const char* name;
    nlohmann::json edit;  // null: the archive stays as it is
    InstallOptions before;
    InstallOptions after;
    std::string damaged;  // an installed file changed by hand before the update
  };
  const Case cases[] = {
      {"changed", {{"put", {{kSoundXml, {{"text", "<SoundInfo/>"}}}}}}, {}, {}, ""},
      {"added", {{"put", {{kGlider + "/new/readme.txt", {{"size", 70000}}}}}}, {}, {}, ""},
      {"removed", {{"remove", {kSoundXml}}}, {}, {}, ""},
      {"renamed", {{"rename", {{kSoundXml, kGlider + "/sound-renamed.xml"}}}}, {}, {}, ""},
      {"unticked", nullptr, {}, Without({japanese, kOptionMedia}), ""},
      {"ticked again", nullptr, Without({japanese, kOptionMedia}), {}, ""},
      {"damaged installed file", nullptr, {}, {}, kManifest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA(c.before);
    if (!c.edit.is_null()) EditArchive("calyra", c.edit);
    if (!c.damaged.empty()) dir_.WriteFile("Community/" + c.damaged, "edited by hand");
    const size_t before = DownloadRanges().size();

    ASSERT_EQ(Update(c.after), "");
    std::vector<std::string> ranges = DownloadRanges();
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(ranges.front(), "bytes=-" + std::to_string(kTailBytes));
    EXPECT_LT(RangedBytes(ranges), 1u << 20) << "the large member is never fetched again";
    for (const std::string& range : ranges) EXPECT_NE(range, "") << "no whole download";
    EXPECT_TRUE(status_.starts_with("Update: ")) << status_;
    if (std::string(c.name) == "changed") {
      EXPECT_TRUE(status_.starts_with("Update: 65 KB to download (of ")) << "the tail counts";
    }
    EXPECT_EQ(Tree(community_), WholeDownloadTree(c.after));
  }
}

TEST(PlanText, SaysWhatIsFetchedInUnitsThatShowIt) {
  struct Case {
    bool installed;
    bool sameVersion;
    bool changed;
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {true, false, true, 3000,
       "Update: 3 KB to download (of 357 MB; the rest is already installed)."},
      {true, false, true, 104856,
       "Update: 103 KB to download (of 357 MB; the rest is already installed)."},
      {true, false, true, 104857,
       "Update: 0.1 MB to download (of 357 MB; the rest is already installed)."},
      {true, true, true, 2726297,
       "Repair: 2.6 MB to download (of 357 MB; the rest is already installed)."},
      {false, false, true, 12u << 20,
       "Install: 12 MB to download (of 357 MB; the unticked parts are left out)."},
      {true, true, false, 65557, "Repair: nothing to download (every file is already installed)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanText(c.installed, c.sameVersion, c.changed, c.bytes, 357u << 20), c.text);
  }
}

TEST(PausedLine, SaysHowMuchIsKeptInTheWholesUnit) {
  struct Case {
    std::optional<PausedAmount> amount;
    const char* text;
  };
  const Case cases[] = {
      {PausedAmount{177u << 20, 202u << 20}, "Paused \u2013 177 of 202 MB kept"},
      {PausedAmount{400u << 10, 2726297}, "Paused \u2013 0.4 of 2.6 MB kept"},
      {PausedAmount{12u << 10, 84u << 10}, "Paused \u2013 12 of 84 KB kept"},
      {PausedAmount{3ull << 29, 3ull << 30}, "Paused \u2013 1.5 of 3.0 GB kept"},
      {PausedAmount{177u << 20, 0}, "Paused \u2013 177 MB kept"},  // the size never announced
      {PausedAmount{0, 202u << 20}, "Paused \u2013 0 of 202 MB kept"},
      {PausedAmount{250u << 20, 202u << 20}, "Paused \u2013 202 of 202 MB kept"},  // never more
      {PausedAmount{0, 0}, "Paused"},  // paused before the first reply
      {std::nullopt, "Paused"},        // paused by an earlier version of the program
  };
  for (const Case& c : cases) EXPECT_EQ(PausedLine(c.amount), c.text);
}

TEST_F(RangedUpdateTest, RepairSaysSoAndPutsBackOnlyWhatDiffers) {
  InstallVersionA();
  gState.newestVersions[0] = ReadInstalledVersion(0);
  ASSERT_EQ(Update(), "");
  EXPECT_EQ(status_, "Repair: nothing to download (every file is already installed).");
  EXPECT_EQ(DownloadRanges().back(), "bytes=-" + std::to_string(kTailBytes));

  dir_.WriteFile("Community/" + kSoundXml, "edited by hand");
  ASSERT_EQ(Update(), "");
  EXPECT_TRUE(status_.starts_with("Repair: ") &&
              status_.ends_with("; the rest is already installed)."))
      << status_;
  EXPECT_NE(ReadBytes(community_ + "/" + kSoundXml), "edited by hand");
  EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()));
}

// The installed files' index spares an update reading the package: a file is taken for
// what the index says only while its size, time, identity and change time all agree with
// it and the index describes the installed version; a damaged or missing index is no index,
// and a repair reads every file whatever the index says.
TEST_F(RangedUpdateTest, TheIndexVouchesOnlyForFilesAsTheInstallLeftThem) {
  struct Case {
    const char* name;
    Edit edit;
    // Replaces the index (nullptr: as the install wrote it; "": none; "restamp:<version>":
    // as written, but saying the edited file is as it is now, for that version).
    const char* index;
    bool trusted;  // the update believes the index and keeps the edit
  };
  const Case cases[] = {
      {"edited in place, its time kept", Edit::kTimeKept, nullptr, false},
      {"edited, a new time", Edit::kNewTime, nullptr, false},
      {"a backup restored with its time", Edit::kRestored, nullptr, false},
      {"an index that vouches for the edit", Edit::kTimeKept, "restamp:installed", true},
      {"an index of another version", Edit::kTimeKept, "restamp:0.9.0", false},
      {"an index cut short", Edit::kTimeKept, R"({"format": 2, "files": [["x", 1]]})", false},
      {"a checksum as text", Edit::kTimeKept,
       R"({"format": 2, "version": "1.1.0", "files": [["x", 1, 2, "3", 4, 5]]})", false},
      {"an index of the older kind", Edit::kTimeKept, R"({"format": 1, "files": []})", false},
      {"no index", Edit::kTimeKept, "", false},
  };
  const std::string index = community_ + "/.orvane/index_calyra.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA();
    ASSERT_TRUE(platform::PathExists(index));
    EditArchive("calyra", {{"put", {{kGlider + "/new/readme.txt", {{"size", 70000}}}}}});
    const std::string original = ReadBytes(community_ + "/" + kSoundXml);
    std::string edited = original;
    edited[0] = edited[0] == 'x' ? 'y' : 'x';
    EditFile(community_ + "/" + kSoundXml, edited, c.edit);
    const std::string replaced = c.index ? c.index : "";
    if (c.index && replaced.empty()) platform::DeleteFileAt(index);
    if (replaced.starts_with("restamp:")) {
      const std::string version = replaced.substr(8);
      RestampIndex(kSoundXml, version == "installed" ? ReadInstalledVersion(0) : version);
    } else if (!replaced.empty()) {
      dir_.WriteFile("Community/.orvane/index_calyra.json", replaced);
    }

    ASSERT_EQ(Update(), "");
    EXPECT_EQ(ReadBytes(community_ + "/" + kSoundXml), c.trusted ? edited : original);
    EXPECT_TRUE(platform::PathExists(index)) << "written again by the update";
    if (!c.trusted) continue;
    gState.newestVersions[0] = ReadInstalledVersion(0);
    ASSERT_EQ(Update(), "");
    gState.newestVersions[0].clear();
    EXPECT_TRUE(status_.starts_with("Repair: ")) << status_;
    EXPECT_EQ(ReadBytes(community_ + "/" + kSoundXml), original) << "the repair read it";
  }
}

// The index's trust rule on its own: every stamp must agree, and a file whose identity or
// change time the platform could not read is never vouched for.
TEST(IndexVouches, EveryStampMustAgree) {
  const IndexedFile known{10, 20, 0xABCD, 30, 40};
  platform::FolderEntry same;
  same.name = "f";
  same.size = 10;
  same.writeTime = 20;
  same.fileId = 30;
  same.changeTime = 40;
  struct Case {
    const char* name;
    void (*change)(platform::FolderEntry*);
    bool vouches;
  };
  const Case cases[] = {
      {"as indexed", [](platform::FolderEntry*) {}, true},
      {"another size", [](platform::FolderEntry* e) { e->size = 11; }, false},
      {"another time", [](platform::FolderEntry* e) { e->writeTime = 21; }, false},
      {"another file", [](platform::FolderEntry* e) { e->fileId = 31; }, false},
      {"changed since", [](platform::FolderEntry* e) { e->changeTime = 41; }, false},
      {"a link now", [](platform::FolderEntry* e) { e->isLink = true; }, false},
  };
  for (const Case& c : cases) {
    platform::FolderEntry now = same;
    c.change(&now);
    EXPECT_EQ(IndexVouches(known, now), c.vouches) << c.name;
  }
  // Stamps the listing could not give match an index that has none, and still don't count.
  const IndexedFile unstamped{10, 20, 0xABCD, 0, 0};
  platform::FolderEntry plain = same;
  plain.fileId = 0;
  plain.changeTime = 0;
  EXPECT_FALSE(IndexVouches(unstamped, plain));
}

// The check of a staged tree reads a file linked in from the installed package only when
// its time says it changed since its bytes were read.
TEST(StagedTreeCheck, ReadsALinkedFileOnlyWhenItsTimeChanged) {
  TempDir dir;
  dir.WriteFile("staged/p/a.txt", "abcd");
  uint32_t crc = 0;
  ASSERT_TRUE(FileCrc32(dir.Join("staged/p/a.txt"), &crc));
  dir.WriteFile("staged/p/a.txt", "abcX");  // the same size, other bytes
  uint64_t size = 0;
  uint64_t time = 0;
  ASSERT_TRUE(platform::FileSizeAndTime(dir.Join("staged/p/a.txt"), &size, &time));
  ZipEntry member;
  member.name = "p/a.txt";
  member.size = 4;
  member.crc = crc;
  const std::vector<ZipEntry> members = {member};
  const std::map<std::string, uint64_t> sameTime = {{"p/a.txt", time}};
  const std::map<std::string, uint64_t> otherTime = {{"p/a.txt", time + 1}};
  std::vector<CheckedFile> checked;
  EXPECT_TRUE(StagedTreeMatches(dir.Join("staged"), members, {}, true, &sameTime, &checked));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].name, "p/a.txt");
  EXPECT_EQ(checked[0].writeTime, time);
  EXPECT_EQ(checked[0].crc, crc);
  EXPECT_FALSE(StagedTreeMatches(dir.Join("staged"), members, {}, true, &otherTime));
  EXPECT_FALSE(StagedTreeMatches(dir.Join("staged"), members, {}, true));
}

// The user's download limit holds for an update's requests together: every byte they
// bring is paid for, and the result is the one the whole download gives.
TEST_F(RangedUpdateTest, ALimitedUpdateEndsAsTheWholeDownloadWould) {
  InstallVersionA();
  EditArchive("calyra", {{"put", {{kGlider + "/new/readme.txt", {{"size", 300000}}}}}});
  const size_t before = DownloadRanges().size();
  const uint64_t counted = net::DownloadLimiter().counted();
  gState.downloadLimitKBps = 50000;
  ASSERT_EQ(Update(), "");
  gState.downloadLimitKBps = 0;
  std::vector<std::string> ranges = DownloadRanges();
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_GE(ranges.size(), 2u);
  EXPECT_EQ(net::DownloadLimiter().counted() - counted, kTailBytes + RangedBytes(ranges));
  EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()));
}

// Parts unticked in an update leave with it: their files go aside with the swap, and their
// emptied folders are removed at once, never by a process each (under Wine a process costs
// about a quarter second: sixteen voices held the row for seconds).
TEST_F(RangedUpdateTest, UntickedPartsLeaveWithoutAProcessForEachFolder) {
  InstallVersionA();
  EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo v='2'/>"}}}}}});
  InstallOptions options;
  for (int k = 0; k < 16; ++k) options.flags[static_cast<size_t>(kOptionFirstVoice + k)] = false;
  static std::atomic<int> deletions{0};
  static int (*real)(const platform::SystemCommand&, uint32_t) = nullptr;
  real = gState.hooks.runProcess;
  deletions = 0;
  gState.hooks.runProcess = [](const platform::SystemCommand& command, uint32_t limit) {
    if (!command.argv.empty() && command.argv[0] == "rm") ++deletions;
    return real(command, limit);
  };
  const std::string result = Update(options);
  WaitForCleanUps();
  gState.hooks.runProcess = real;
  ASSERT_EQ(result, "");
  EXPECT_EQ(Tree(community_), WholeDownloadTree(options));
  EXPECT_FALSE(platform::PathExists(community_ + "/" + kVoices + "Japan_Ada"));
  // The swap's own folders (its staging, its set-aside files), not one per emptied folder.
  EXPECT_LT(deletions.load(), 8);
}

TEST_F(RangedUpdateTest, AFirstInstallFetchesOnlyTheTickedMembers) {
  ResetServer();
  PadArchive("calyra", 1);
  // A large voice at the archive's end: unticked, none of its bytes are asked for.
  EditArchive("calyra",
              {{"put", {{kVoices + "Japan_Ada/long.wav", {{"size", 1 << 20}}}}}, {"stored", true}});
  InstallOptions options;
  for (int k = 0; k < 16; ++k) options.flags[static_cast<size_t>(kOptionFirstVoice + k)] = false;
  options.flags[kOptionMedia] = false;
  ASSERT_EQ(Update(options), "");
  EXPECT_TRUE(status_.starts_with("Install: ") &&
              status_.ends_with("; the unticked parts are left out)."))
      << status_;
  const std::vector<std::string> ranges = DownloadRanges();
  EXPECT_LT(RangedBytes(ranges) + kTailBytes, (1u << 20) + 300 * 1024)
      << "the padding and the glider, not the voice";
  EXPECT_FALSE(platform::PathExists(community_ + "/" + kVoices + "Japan_Ada"));
  EXPECT_EQ(Tree(community_), WholeDownloadTree(options));
}

// Wherever ranges can't be trusted, the whole archive is downloaded instead, and the
// result is the same.
TEST_F(RangedUpdateTest, FallBacksEndInstalledAndEqual) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    size_t wholeRequests;  // requests without a range
    size_t requests;
  };
  const Case cases[] = {
      // The whole file came with the first request, which asked for the tail.
      {"the tail answered whole", {{"mode", "ignore_ranges"}, {"count", 1}}, 0, 1},
      {"a 200 for a later range", {{"mode", "ignore_ranges"}, {"skip", 1}}, 1, 3},
      {"a later Content-Range off by one",
       {{"mode", "bad_range"}, {"start", 1}, {"skip", 1}},
       1,
       3},
      {"a later range refused",
       {{"mode", "status"}, {"status", 416}, {"skip", 1}, {"count", 1}},
       1,
       3},
      // If-Range answered whole with another ETag: a fresh tail and plan, not the whole file.
      {"the file replaced between two ranges",
       {{"mode", "changed"}, {"skip", 1}, {"count", 1}},
       0,
       4},
      // A file changed a moment ago is asked for once more; a date of an older file pins
      // it beside a weak ETag at once.
      {"a file changed a moment ago",
       {{"mode", "weak_etag"}, {"just_modified", true}, {"count", 1}},
       0,
       3},
      {"a weak ETag", {{"mode", "weak_etag"}}, 0, 2},
      // Still changed a moment ago when asked again: its date pins the ranges as it is.
      {"a file changed a moment ago on every reply",
       {{"mode", "weak_etag"}, {"just_modified", true}, {"at", 1700000000}},
       0,
       3},
      {"the tail's request closed", {{"mode", "close"}, {"count", 1}}, 1, 2},
      // A signed URL that does not cover ranges, a server that forbids or lacks them.
      {"the tail refused 403", {{"mode", "status"}, {"status", 403}, {"count", 1}}, 1, 2},
      {"the tail refused 405", {{"mode", "status"}, {"status", 405}, {"count", 1}}, 1, 2},
      {"the tail refused 501", {{"mode", "status"}, {"status", 501}, {"count", 1}}, 1, 2},
      // Nothing would pin the ranges to one version of the file.
      {"a tail without a validator", {{"mode", "no_validator"}, {"count", 1}}, 1, 2},
      {"ranged requests closed after every retry",
       {{"mode", "close"}, {"skip", 1}, {"count", 4}},
       1,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA();
    EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo/>"}}}}}});
    nlohmann::json fault = c.fault;
    fault["endpoint"] = "download";
    AddFault(fault);
    const size_t before = DownloadRanges().size();
    ASSERT_EQ(Update(), "");
    std::vector<std::string> ranges = DownloadRanges();
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), c.wholeRequests);
    EXPECT_EQ(ranges.size(), c.requests);
    ResetServer();  // the fault's leftovers must not reach the reference
    PadArchive("calyra", 1);
    // The reference from the file the server ended with: "changed" added a member to it.
    if (std::string(c.name).find("replaced") == std::string::npos) {
      EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo/>"}}}}}});
      const auto reference = WholeDownloadTree(InstallOptions());
      std::map<std::string, std::string> installed = Tree(community_);
      installed.erase(kGlider + "/padding.bin");
      std::map<std::string, std::string> expected = reference;
      expected.erase(kGlider + "/padding.bin");  // random bytes, made again by the pad
      EXPECT_EQ(installed, expected);
    } else {
      EXPECT_EQ(ReadBytes(community_ + "/" + kSoundXml), "<SoundInfo/>");
      EXPECT_TRUE(platform::PathExists(community_ + "/" + kGlider + "/changed-1.bin"));
    }
  }

  // Most of the archive changed: one stream is cheaper than many ranges.
  DeleteTree(community_ + "/" + kGlider);
  InstallVersionA();
  EditArchive("calyra",
              {{"put", {{kGlider + "/padding.bin", {{"size", 1 << 20}}}}}, {"stored", true}});
  const size_t before = DownloadRanges().size();
  ASSERT_EQ(Update(), "");
  std::vector<std::string> ranges = DownloadRanges();
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=-" + std::to_string(kTailBytes), ""}));
  EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()));
}

// A server that lies is caught before anything reaches the Community folder. Bytes that
// disagree with the directory are given one more plan and then one whole download (a
// rebuilt file may look the same way); what that download's own checks say is the end.
TEST_F(RangedUpdateTest, LiesNeverReachTheCommunityFolder) {
  // Other bytes in a range than the archive holds there, every time: the whole archive has
  // them too, and its extraction finds the checksum wrong.
  InstallVersionA();
  const auto installed = Tree(community_);
  EditArchive("calyra", {{"put", {{kSoundXml, {{"size", 200000}}}}}});
  AddFault({{"endpoint", "download"}, {"mode", "corrupt"}, {"skip", 1}});
  const std::string refused = Update();
  EXPECT_TRUE(refused.starts_with("Extraction failed (exit ") &&
              refused.ends_with(" The previous version is still installed."))
      << refused;
  EXPECT_EQ(Tree(community_), installed);
  EXPECT_EQ(DownloadRanges().back(), "") << "the whole archive was the last word";

  // A local header that says another name than the central directory, in an archive that
  // is otherwise the installed one.
  std::vector<ZipMember> members;
  for (const auto& [name, bytes] : installed) {
    if (name.back() != '/') members.push_back({.name = name, .data = bytes});
  }
  std::sort(members.begin(), members.end(), [](const ZipMember& a, const ZipMember& b) {
    return (a.name == kGlider + "/padding.bin") < (b.name == kGlider + "/padding.bin");
  });
  members.front().data += " changed";
  members.front().localName = members.front().name.substr(0, members.front().name.size() - 1) + "X";
  ServeArchive("calyra", MakeZip(members));
  EXPECT_EQ(Update(),
            "Invalid download (damaged or unsafe archive). The previous version is still "
            "installed.");
  EXPECT_EQ(Tree(community_), installed);
  EXPECT_EQ(ListFolder(community_), kGlider) << "no staging folder is left";
}

// How shops and CDNs really serve the file: the endpoint hands it on to another origin with
// a signed URL, which may expire; a rebuilt archive may keep the old file's validator.
TEST_F(RangedUpdateTest, DeliveryFromAnotherOriginAndItsSurprises) {
  struct Case {
    const char* name;
    std::vector<nlohmann::json> faults;
    std::string soundXml;  // what the update installs there
    // The requests after the reset: "main" or "cdn", with the range's kind ("tail",
    // "range", "whole").
    std::vector<std::string> requests;
  };
  const std::string kB1 = "<SoundInfo version='b1'/>";
  const std::string kB2 = "<SoundInfo version='b2'/>";
  const nlohmann::json redirect = {{"endpoint", "download"}, {"mode", "redirect"}};
  const Case cases[] = {
      {"a redirect to a CDN", {redirect}, kB1, {"main", "cdn tail", "cdn range"}},
      {"the signed URL expired between two requests",
       {redirect,
        {{"endpoint", "files"}, {"mode", "status"}, {"status", 403}, {"skip", 1}, {"count", 1}}},
       kB1,
       {"main", "cdn tail", "cdn range", "main", "cdn range"}},
      {"rebuilt under the same size and time between the tail and the ranges",
       {{{"endpoint", "download"},
         {"mode", "rebuilt"},
         {"put", {{kSoundXml, {{"text", kB2}}}}},
         {"stored", true},
         {"skip", 1},
         {"count", 1}}},
       kB2,
       {"main tail", "main range", "main tail", "main range"}},
      // The validator says at once that it is another file: a fresh tail and plan, as for a
      // rebuild under the same validator.
      {"a rebuild with an ETag of its own, from a server that ignores If-Range",
       {{{"endpoint", "download"},
         {"mode", "rebuilt"},
         {"put", {{kSoundXml, {{"text", kB2}}}}},
         {"stored", true},
         {"new_validator", true},
         {"ignore_if_range", true},
         {"skip", 1},
         {"count", 1}}},
       kB2,
       {"main tail", "main range", "main tail", "main range"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA();
    EditArchive("calyra", {{"put", {{kSoundXml, {{"text", kB1}}}}}, {"stored", true}});
    const nlohmann::json before = ServerRequests();
    for (const nlohmann::json& fault : c.faults) AddFault(fault);
    ASSERT_EQ(Update(), "");
    EXPECT_EQ(ReadBytes(community_ + "/" + kSoundXml), c.soundXml);
    const nlohmann::json all = ServerRequests();
    std::vector<std::string> requests;
    for (size_t i = before.size(); i < all.size(); ++i) {
      const nlohmann::json& request = all[i];
      const std::string range = request["headers"].value("range", "");
      std::string seen = request["origin"].get<std::string>();
      // The endpoint's answer is a redirect: its range is the one the next hop gets.
      if (!(seen == "main" && c.faults.front() == redirect)) {
        seen += range.empty() ? " whole" : range.starts_with("bytes=-") ? " tail" : " range";
      }
      requests.push_back(seen);
      EXPECT_EQ(request["headers"].contains("authorization"), request["origin"] == "main")
          << "the session goes to the vendor's origin only: " << i;
      if (!range.empty() && !range.starts_with("bytes=-")) {
        EXPECT_NE(request["headers"].value("if-range", ""), "") << "pinned to one file: " << i;
      }
    }
    EXPECT_EQ(requests, c.requests);
  }
}

// A ranged request cut in its middle goes on from the first member not yet whole: what was
// written and checked stays. The unchanged files are the installed ones, linked, not copies.
TEST_F(RangedUpdateTest, ACutRangeGoesOnFromTheFirstMemberNotYetWhole) {
  const std::string media = kGlider + "/SimObjects/Airplanes/Calyra2/common/sound/Media/";
  InstallVersionA();
  // Two neighbours: one request, the first member whole after its first 20,100 bytes or so.
  EditArchive("calyra", {{"put",
                          {{media + "Ambient/Thermal_Song.wav", {{"size", 20000}}},
                           {media + "Glider_Theme.wav", {{"size", 20000}}}}},
                         {"stored", true}});
#ifndef _WIN32
  struct stat before {};
  ASSERT_EQ(stat((community_ + "/" + kGlider + "/padding.bin").c_str(), &before), 0);
#endif
  AddFault(
      {{"endpoint", "download"}, {"mode", "cut"}, {"bytes", 30000}, {"skip", 1}, {"count", 1}});
  const size_t earlier = DownloadRanges().size();
  ASSERT_EQ(Update(), "");
  std::vector<std::string> ranges = DownloadRanges();
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(earlier));
  ASSERT_EQ(ranges.size(), 3u);
  unsigned long long first = 0, last = 0, again = 0, end = 0;
  ASSERT_EQ(std::sscanf(ranges[1].c_str(), "bytes=%llu-%llu", &first, &last), 2) << ranges[1];
  ASSERT_EQ(std::sscanf(ranges[2].c_str(), "bytes=%llu-%llu", &again, &end), 2) << ranges[2];
  EXPECT_EQ(end, last);
  EXPECT_GT(again, first + 20000) << "not from the request's start";
  EXPECT_LT(again, first + 30000) << "the member cut in its middle is asked for again";
  EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()));
#ifndef _WIN32
  struct stat after {};
  ASSERT_EQ(stat((community_ + "/" + kGlider + "/padding.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "linked into the new version, not copied";
#endif
}

TEST(ReleaseNotes, ReadFromTheManifestAsPlainText) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string lastUpdate;
    std::string olderHistory;
  };
  const std::string huge(100000, 'x');
  const Case cases[] = {
      {"both",
       R"({"release_notes": {"neutral": {"LastUpdate": "Vario fixed.\r\nNew tablet page.",
           "OlderHistory": "1.1: first flight."}}})",
       "Vario fixed.\nNew tablet page.", "1.1: first flight."},
      {"empty strings", R"({"release_notes": {"neutral": {"LastUpdate": "", "OlderHistory": ""}}})",
       "", ""},
      {"none", R"({"package_version": "1.2.0"})", "", ""},
      {"not text", R"({"release_notes": {"neutral": {"LastUpdate": 7, "OlderHistory": ["a"]}}})",
       "", ""},
      {"another language only", R"({"release_notes": {"de-DE": {"LastUpdate": "Neu."}}})", "", ""},
      {"not a manifest", "<html>", "", ""},
      {"hostile",
       "{\"release_notes\": {\"neutral\": {\"LastUpdate\": "
       "\"ok\\u001b[2J\\u202egpj.exe\\u0000\"}}}",
       "ok[2Jgpj.exe", ""},
      {"huge", R"({"release_notes": {"neutral": {"LastUpdate": ")" + huge + R"("}}})",
       std::string(kMaxNotesBytes, 'x') + "\xE2\x80\xA6", ""},
  };
  for (const Case& c : cases) {
    const ReleaseNotes notes = ReadReleaseNotes(c.manifest);
    EXPECT_EQ(notes.lastUpdate, c.lastUpdate) << c.name;
    EXPECT_EQ(notes.olderHistory, c.olderHistory) << c.name;
  }
}

TEST(PlanSummary, SaysWhereTheChangesAre) {
  struct Case {
    std::vector<std::pair<std::string, size_t>> changed;
    size_t added;
    const char* text;
  };
  const Case cases[] = {
      {{{"panel", 20}}, 1, "20 files changed in panel/, 1 added; 2.6 MB"},
      {{{"", 1}, {"SimObjects", 3}}, 0, "4 files changed, most in SimObjects/; 2.6 MB"},
      {{{"", 1}}, 0, "1 file changed; 2.6 MB"},
      {{}, 2, "2 files added; 2.6 MB"},
      {{}, 0, "No file changed; 2.6 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanSummary(c.changed, c.added, 2726297), c.text);
  // The tail already read may hold all of a small update.
  EXPECT_EQ(PlanSummary({{"panel", 2}}, 0, 0), "2 files changed in panel/");
}

// What's new of an offered update costs the tail, the directory where the tail lacks it and
// one range for the manifest; the Update press then plans from them without a second tail.
TEST_F(RangedUpdateTest, WhatsNewIsOneRangeAndTheUpdateStartsFromIt) {
  const std::string notes = R"({"package_version": "1.2.0", "release_notes": {"neutral": {
      "LastUpdate": "Vario tone fixed.\nA new tablet page.", "OlderHistory": "1.1.0: winch."}}})";
  struct Case {
    const char* name;
    std::string manifest;
    bool stored;           // the archive stores its members (the notes are not deflated)
    const char* headline;  // nullptr: the plan's summary
    bool manifestRead;
    int addedFiles = 0;  // many make a directory larger than the tail
  };
  const Case cases[] = {
      {"notes", notes, false, "Vario tone fixed.", true},
      {"no notes", R"({"package_version": "1.2.0"})", false, nullptr, true},
      {"a manifest larger than one small request",
       R"({"package_version": "1.2.0", "release_notes": {"neutral": {"LastUpdate": ")" +
           std::string(100000, 'v') + R"("}}})",
       true, nullptr, false},
      {"a directory larger than the tail", notes, false, "Vario tone fixed.", true, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA();
    nlohmann::json put = {{kManifest, {{"text", c.manifest}}},
                          {kSoundXml, {{"text", "<SoundInfo/>"}}}};
    for (int i = 0; i < c.addedFiles; ++i) {
      put[kGlider + "/SimObjects/Airplanes/Calyra2/panel/instruments/gauge-" + std::to_string(i) +
          "-with-a-long-descriptive-name.html"] = {{"text", "g"}};
    }
    EditArchive("calyra", {{"put", put}, {"stored", c.stored}});
    dir_.WriteFile("Community/" + kManifest, R"({"package_version": "1.1.0"})");
    gState.newestVersions[0] = "1.2.0";
    size_t before = DownloadRanges().size();

    std::optional<UpdatePreview> preview = ReadUpdatePreview(0, InstallOptions());
    ASSERT_TRUE(preview.has_value());
    std::vector<std::string> ranges = DownloadRanges();
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), "bytes=-" + std::to_string(kTailBytes));
    EXPECT_EQ(ranges.size(), static_cast<size_t>(preview->requests));
    const size_t directoryRanges = c.addedFiles > 0 ? 1 : 0;
    EXPECT_EQ(ranges.size(), (c.manifestRead ? 2u : 1u) + directoryRanges)
        << "the tail, what it lacks of the directory, and one range at most";
    if (directoryRanges == 0) {
      EXPECT_LE(RangedBytes(ranges), kMaxManifestBytes);
    }
    EXPECT_EQ(preview->spentBytes, kTailBytes + RangedBytes(ranges));
    EXPECT_EQ(preview->notesRead, c.manifestRead);

    const uint64_t fetchBytes = preview->fetchBytes;
    KeepUpdatePreview(0, std::move(*preview));
    const std::optional<PreviewLine> line = CurrentPreviewLine(0);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->caption, "What's new in v1.2.0");
    if (c.headline) {
      EXPECT_EQ(line->headline, c.headline);
      EXPECT_EQ(line->fullText.substr(0, line->fullText.find("\n\nUpdate: ")),
                "Vario tone fixed.\nA new tablet page.\n\nEarlier:\n1.1.0: winch.");
    } else {
      EXPECT_TRUE(line->headline.starts_with("2 files changed")) << line->headline;
    }
    EXPECT_TRUE(line->size.starts_with("Update: ")) << line->size;
    EXPECT_TRUE(line->fullText.ends_with("\n\n" + line->size + " to download.")) << line->fullText;

    before = DownloadRanges().size();
    ASSERT_EQ(Update(), "");
    ranges = DownloadRanges();
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
    for (const std::string& range : ranges) {
      EXPECT_TRUE(range.starts_with("bytes=") && !range.starts_with("bytes=-"))
          << "no second tail, no whole download: " << range;
    }
    EXPECT_EQ(RangedBytes(ranges), fetchBytes) << "the directory is not read again";
    EXPECT_TRUE(status_.starts_with(line->size + " to download (of ")) << status_;
    EXPECT_FALSE(CurrentPreviewLine(0).has_value()) << "the installed version moved on";
    EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()));
  }
}

// A server that ignores ranges answers the tail's request with the whole file: its body is
// never read, nothing is written, and the Update press downloads as today. A kept session
// whose file was replaced since gives way to a fresh tail.
TEST_F(RangedUpdateTest, WhatsNewCostsNoDownloadAndAStaleOneIsNotTrusted) {
  InstallVersionA();
  EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo/>"}}}}}});
  dir_.WriteFile("Community/" + kManifest, R"({"package_version": "1.1.0"})");
  gState.newestVersions[0] = "1.2.0";
  AddFault({{"endpoint", "download"}, {"mode", "ignore_ranges"}, {"count", 2}});
  size_t before = DownloadRanges().size();
  EXPECT_FALSE(ReadUpdatePreview(0, InstallOptions()).has_value());
  net::RangeSession session;
  size_t bodyBytes = 0;
  net::TailRequest tail{kTailBytes, &session, [&bodyBytes](const char*, size_t size) {
                          bodyBytes += size;
                          return true;
                        }};
  EXPECT_EQ(net::FetchTail(net::kDownloadPathPrefix + std::string("calyra"), &tail),
            net::kRangeNotHonoured);
  EXPECT_EQ(bodyBytes, 0u);
  EXPECT_EQ(DownloadRanges().size(), before + 2) << "one request each";
  EXPECT_EQ(ListFolder(temp_.path()), "") << "nothing written";

  // Read while the server serves ranges, then the file replaced before the press.
  std::optional<UpdatePreview> preview = ReadUpdatePreview(0, InstallOptions());
  ASSERT_TRUE(preview.has_value());
  KeepUpdatePreview(0, std::move(*preview));
  EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo v='2'/>"}}}}}});
  before = DownloadRanges().size();
  ASSERT_EQ(Update(), "");
  std::vector<std::string> ranges = DownloadRanges();
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=-" + std::to_string(kTailBytes)), 1)
      << "a fresh tail after the kept one was refused";
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 0) << "no whole download";
  EXPECT_EQ(ReadBytes(community_ + "/" + kSoundXml), "<SoundInfo v='2'/>");

  // Read long before the press: its session (a CDN's signed URL, say) is not trusted.
  InstallVersionA();
  dir_.WriteFile("Community/" + kManifest, R"({"package_version": "1.1.0"})");
  preview = ReadUpdatePreview(0, InstallOptions());
  ASSERT_TRUE(preview.has_value());
  preview->readAt -= kPreviewStartLife + std::chrono::minutes(1);
  KeepUpdatePreview(0, std::move(*preview));
  before = DownloadRanges().size();
  ASSERT_EQ(Update(), "");
  ranges = DownloadRanges();
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=-" + std::to_string(kTailBytes)), 1)
      << "a fresh tail for a kept one read too long ago";
}

// A Pause ends every wait of a download at once: a retry's growing pause, whole or by
// ranges, and the wait for a strong validator (each made a minute long here).
TEST_F(RangedUpdateTest, APauseEndsEveryWait) {
  struct Case {
    const char* name;
    bool update;  // an update by ranges; else a first install, downloaded whole
    nlohmann::json fault;
  };
  const Case cases[] = {
      {"a cut whole download's retry", false, {{"mode", "cut"}, {"bytes", 10000}, {"count", 1}}},
      {"a closed range's retry", true, {{"mode", "close"}, {"skip", 1}, {"count", 4}}},
      {"the wait for a strong validator",
       true,
       {{"mode", "weak_etag"}, {"just_modified", true}, {"count", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    if (c.update) {
      InstallVersionA();
      EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo v='2'/>"}}}}}});
    }
    DownloadRetries().firstDelay = std::chrono::minutes(1);
    DownloadRetries().weakValidatorPause = std::chrono::minutes(1);
    nlohmann::json fault = c.fault;
    fault["endpoint"] = "download";
    AddFault(fault);
    std::atomic<bool> pause{false};
    // Pressed a moment after the download began, so that it comes during the wait.
    std::jthread press([&pause] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      pause = true;
    });
    const auto started = std::chrono::steady_clock::now();
    {
      const net::StopScope stop(&pause);
      EXPECT_EQ(InstallProduct(0, InstallOptions(), nullptr), kPausedText);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "woken by the Pause, not at the end of the minute";
    press.join();
    ResetServer();
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
    DownloadRetries().weakValidatorPause = std::chrono::milliseconds(1);
    ASSERT_EQ(InstallProduct(0, InstallOptions(), nullptr), "") << "the Resume";
  }
}

// Pause keeps what arrived, and the Resume (after a restart as well: nothing of it lives in
// the process) fetches only the rest and ends with the tree an uninterrupted run gives.
TEST_F(RangedUpdateTest, PauseKeepsWhatArrivedAndResumeFetchesTheRest) {
  std::atomic<bool> pause{false};
  const auto pauseAt = [&pause](int atPercent) {
    return [&pause, atPercent](int percent, uint64_t, uint64_t, uint64_t) {
      if (percent >= atPercent) pause = true;
    };
  };
  struct Case {
    const char* name;
    int atPercent;  // 0: before the first byte; 101: never
    bool paused;
  };
  // A whole download: the first install.
  const Case cases[] = {{"at the start", 0, true},
                        {"in the middle", 40, true},
                        {"as the last byte came", 100, false}};
  ResetServer();
  PadArchive("calyra", 2);
  const auto reference = WholeDownloadTree(InstallOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    pause = c.atPercent == 0;
    const size_t before = DownloadRanges().size();
    {
      const net::StopScope stop(&pause);
      ASSERT_EQ(InstallProduct(0, InstallOptions(), pauseAt(c.atPercent)),
                c.paused ? kPausedText : "");
    }
    EXPECT_EQ(IsDownloadPaused(0), c.paused);
    if (!c.paused) continue;
    uint64_t kept = 0;
    platform::FileSize(DownloadPartialPath(0), &kept);
    if (c.atPercent > 0) EXPECT_GT(kept, 0u);
    const RowView row = ComputeRowView(0);
    EXPECT_EQ(row.installLabel, "Resume");
    EXPECT_EQ(row.statusLine, "Paused");
    if (c.atPercent > 0) {
      const uint64_t length =
          nlohmann::json::parse(ReadBytes(net::DownloadNotePath(DownloadPartialPath(0))))["length"];
      EXPECT_EQ(row.keptLine, PausedLine(PausedAmount{kept, length}));
      EXPECT_EQ(row.keptPercent, static_cast<int>(kept * 100 / length));
    }

    pause = false;
    ASSERT_EQ(InstallProduct(0, InstallOptions(), nullptr), "");
    std::vector<std::string> ranges = DownloadRanges();
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(ranges.back(), kept > 0 ? "bytes=" + std::to_string(kept) + "-" : "")
        << "only the rest";
    EXPECT_FALSE(IsDownloadPaused(0));
    EXPECT_EQ(Tree(community_), reference);
  }

  // An update by ranges: the members written whole before the pause are not fetched again.
  DeleteTree(community_ + "/" + kGlider);
  InstallVersionA();
  nlohmann::json put;
  for (int i = 0; i < 6; ++i) {
    put[kGlider + "/SimObjects/texture-" + std::to_string(i) + ".bin"] = {{"size", 300000}};
  }
  EditArchive("calyra", {{"put", put}});
  pause = false;
  size_t before = DownloadRanges().size();
  {
    const net::StopScope stop(&pause);
    ASSERT_EQ(InstallProduct(0, InstallOptions(), pauseAt(60)), kPausedText);
  }
  std::vector<std::string> ranges = DownloadRanges();
  const uint64_t fetchedBeforePause =
      RangedBytes({ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()});
  EXPECT_TRUE(IsDownloadPaused(0));
  // What the Resume will not fetch again: the members written whole, of the plan's bytes.
  const std::optional<PausedAmount> amount = ReadPausedAmount(0);
  ASSERT_TRUE(amount);
  EXPECT_GE(amount->kept, 300000u);
  EXPECT_LE(amount->kept, fetchedBeforePause);
  EXPECT_GE(amount->of, 6 * 300000u);
  before = ranges.size();
  pause = false;
  ASSERT_EQ(Update(), "");
  ranges = DownloadRanges();
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(ranges.front(), "bytes=-" + std::to_string(kTailBytes));
  EXPECT_LT(RangedBytes(ranges), 6 * 300000 - 300000) << "at least one member kept";
  EXPECT_GT(fetchedBeforePause + RangedBytes(ranges), 6 * 300000u);
  EXPECT_FALSE(IsDownloadPaused(0));
  EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()));
}

namespace {

// An update swapped in place as the tests below cut and refuse it: version A with the user's
// track and a folder the new version lacks, and a change that replaces, adds (in new
// folders) and removes files.
class InPlaceUpdateTest : public RangedUpdateTest {
 protected:
  void SetUp() override {
    RangedUpdateTest::SetUp();
    if (HasFatalFailure()) return;
    InstallVersionA();
    dir_.MakeDir(kEmptyFolder);
    before_ = Package();
    EditArchive("calyra", Edit());
    for (const auto& [path, bytes] : WithoutMedia(WholeDownloadTree(InstallOptions()))) {
      if (path.size() > kGlider.size() + 1 && path.starts_with(kGlider + "/")) {
        new_[path.substr(kGlider.size() + 1)] = bytes;
      }
    }
    ASSERT_NE(before_, new_);
  }

  static nlohmann::json Edit() {
    return {{"put",
             {{kSoundXml, {{"text", "<SoundInfo/>"}}},
              {kGlider + "/new/deeper/readme.txt", {{"text", std::string(70000, 'r')}}}}},
            {"remove", {kVoices + "Japan_Ada/landing_check.wav"}}};
  }

  // Version A installed again, with the track and the folder, and the edited archive served.
  void Reset() {
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA();
    dir_.MakeDir(kEmptyFolder);
    dir_.WriteFile("Community/" + kTrack, "the user's track");
    EditArchive("calyra", Edit());
  }

  // The package without the media and the padding (random bytes made again for each A).
  static std::map<std::string, std::string> WithoutMedia(std::map<std::string, std::string> tree) {
    for (auto entry = tree.begin(); entry != tree.end();) {
      entry = entry->first.find("Custom_Media") != std::string::npos ||
                      entry->first.ends_with("padding.bin")
                  ? tree.erase(entry)
                  : std::next(entry);
    }
    return tree;
  }
  std::map<std::string, std::string> Package() {
    return WithoutMedia(Tree(community_ + "/" + kGlider));
  }

  const std::string kTrack =
      kGlider + "/SimObjects/Airplanes/Calyra2/common/sound/Media/Custom_Media/track.wav";
  const std::string kEmptyFolder = "Community/" + kGlider + "/left empty by hand";
  std::map<std::string, std::string> before_;
  std::map<std::string, std::string> new_;
};

constexpr const char* kStillInstalled = " The previous version is still installed.";
constexpr const char* kWaitsText = "The update stopped: ";

}  // namespace

// An update swapped in place, cut after each of its steps as a kill would cut it: the next
// start's recovery leaves the old version whole before the commit and the new one after it,
// with the custom media as they were, and nothing of the swap's own.
TEST_F(InPlaceUpdateTest, CutAtAnyStepEndsOldOrNew) {
  std::map<int, std::string> ends;
  for (int steps = 0;; ++steps) {
    SCOPED_TRACE(steps);
    Reset();
    StopSwapInPlaceAfter(steps);
    const std::string result = Update();
    StopSwapInPlaceAfter(-1);
    RecoverInterruptedInstalls();
    const auto now = Package();
    EXPECT_TRUE(now == before_ || now == new_) << "a mixed package";
    EXPECT_EQ(ReadBytes(community_ + "/" + kTrack), "the user's track");
    EXPECT_EQ(ListFolder(community_), kGlider) << "nothing of the swap is left";
    ends[steps] = now == before_ ? "old" : "new";
    if (result.empty()) break;
    ASSERT_LT(steps, 50) << "the swap never ended";
  }
  // Cut before the commit, the old version; after it, the new one; uncut, the new one.
  std::string seen;
  for (const auto& [steps, end] : ends) seen += end == "old" ? 'o' : 'n';
  EXPECT_EQ(seen.find("no"), std::string::npos) << seen;
  EXPECT_GE(std::count(seen.begin(), seen.end(), 'o'), 5) << seen;
  EXPECT_GE(std::count(seen.begin(), seen.end(), 'n'), 2) << seen;
}

// Each name change of an update refused in turn (a file held open by another program), and
// with it the first move back, or only a moment: the update ends with the old version whole
// and says so, or says that a file waits and keeps its old copy until the next recovery puts
// it back; never a mixed package with the old copy gone.
TEST_F(InPlaceUpdateTest, ARefusedStepNeverLosesTheOldVersion) {
  struct Case {
    const char* name;
    int count;  // name changes refused from the chosen one on
    platform::FileError error;
  };
  const Case cases[] = {
      {"one step refused", 1, platform::FileError::kAccessDenied},
      {"the step and the first move back refused", 2, platform::FileError::kAccessDenied},
      {"in use for a moment, then free", 3, platform::FileError::kInUse},
  };
  for (const Case& c : cases) {
    std::string seen;
    for (int step = 0;; ++step) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      Reset();
      platform::InjectNameChangeFaults(step, c.count, c.error);
      const std::string result = Update();
      const bool refused = platform::NameChangesCounted() > step;
      platform::InjectNameChangeFaults(-1, 0, platform::FileError::kOk);
      const auto now = Package();
      if (result.empty()) {
        // A step whose refusal costs nothing (a clean-up left to the next start).
        EXPECT_EQ(now, new_);
        seen += 'n';
        if (!refused) break;
        continue;
      }
      if (result.ends_with(kStillInstalled)) {
        EXPECT_EQ(now, before_) << result;
        seen += 'o';
      } else if (result.starts_with(kWaitsText)) {
        EXPECT_NE(now, before_) << "a file waits only where the package is not whole";
        EXPECT_NE(result.find(" is in use"), std::string::npos) << result;
        // Nothing goes over it until the recovery has put everything back.
        platform::InjectNameChangeFaults(0, 1000, platform::FileError::kAccessDenied);
        EXPECT_TRUE(Update().starts_with(kWaitsText));
        platform::InjectNameChangeFaults(-1, 0, platform::FileError::kOk);
        seen += 'w';
      } else {
        EXPECT_EQ(now, before_) << result;  // refused before the swap (the staging)
        seen += '-';
      }
      RecoverInterruptedInstalls();
      EXPECT_EQ(Package(), before_) << result;
      EXPECT_EQ(ReadBytes(community_ + "/" + kTrack), "the user's track");
      EXPECT_EQ(ListFolder(community_), kGlider) << "nothing of the swap is left";
      ASSERT_LT(step, 200) << "the update never ended";
    }
    // The moves back that were refused were seen, and the retries carry a moment's refusal.
    SCOPED_TRACE(seen);
    std::printf("%s: %s\n", c.name, seen.c_str());
    if (c.count == 2) EXPECT_NE(seen.find('w'), std::string::npos);
    if (c.error == platform::FileError::kInUse) {
      EXPECT_EQ(seen.find('w'), std::string::npos);
    }
  }
}

// A file of the package held open by another program through the whole swap (a scanner, a
// viewer; on Windows it can't be renamed then): the update ends with the old version whole
// and says so, and once the file is free the next press installs the new one.
TEST_F(InPlaceUpdateTest, AFileHeldOpenByAnotherProgramKeepsTheOldVersion) {
#ifndef _WIN32
  GTEST_SKIP() << "an open file stops no rename here";
#else
  Reset();
  const std::string ready = dir_.Join("holding");
  const std::string stop = dir_.Join("stop");
  std::thread holder([&] {
    platform::RunProcess(
        BuiltProgram(CHILD_HELPER, {"hold-open", community_ + "/" + kSoundXml, ready, stop}),
        static_cast<uint32_t>(std::chrono::milliseconds(kTestWaitLimit).count()));
  });
  const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
  while (!platform::PathExists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(platform::PathExists(ready));
  const std::string result = Update();
  dir_.WriteFile("stop", "");
  holder.join();
  EXPECT_TRUE(result.starts_with("Could not replace the installed version") &&
              result.ends_with(kStillInstalled))
      << result;
  EXPECT_EQ(Package(), before_);
  EXPECT_EQ(ListFolder(community_), kGlider) << "nothing of the swap is left";
  ASSERT_EQ(Update(), "");
  EXPECT_EQ(Package(), new_);
#endif
}

// A power cut at any step of the swap, after a kill there: what was not flushed reads as
// zeros and names not flushed are gone. The recovery leaves the old version or the new one
// whole (the new one once the update said it ended), and the index never vouches for a
// file whose bytes the disk did not have.
TEST_F(InPlaceUpdateTest, APowerCutAtAnyStepEndsOldOrNew) {
  std::string seen;
  for (int steps = 0;; ++steps) {
    SCOPED_TRACE(steps);
    Reset();
    platform::RecordUnflushedWrites(true);
    StopSwapInPlaceAfter(steps);
    const std::string result = Update();
    StopSwapInPlaceAfter(-1);
    platform::SimulatePowerCut();
    RecoverInterruptedInstalls();
    const auto now = Package();
    EXPECT_TRUE(now == before_ || now == new_) << "a mixed or zeroed package";
    if (result.empty()) EXPECT_EQ(now, new_) << "an update that said it ended outlives the cut";
    seen += now == before_ ? 'o' : 'n';
    // Whatever the index vouches for holds the bytes it names.
    const InstalledIndex index = ReadInstalledIndex(0);
    std::map<std::string, platform::FolderEntry> listed;
    ListInstalled(community_ + "/" + kGlider, kGlider, &listed);
    for (const auto& [path, known] : index) {
      const auto found = listed.find(path);
      uint32_t crc = 0;
      if (found == listed.end() || !IndexVouches(known, found->second)) continue;
      EXPECT_TRUE(FileCrc32(community_ + "/" + path, &crc) && crc == known.crc) << path;
    }
    if (result.empty()) break;
    ASSERT_LT(steps, 50) << "the swap never ended";
  }
  EXPECT_EQ(seen.find("no"), std::string::npos) << seen;
  // Cut after the commit and before "Done.", then powered off: the commit holds.
  EXPECT_TRUE(seen.ends_with("nn")) << seen;
}

// Leftovers of an update in place that no run of ours left (anything that can write to the
// Community folder can plant one): journals that name paths outside the package, links and
// second names where the swap keeps its files, a swap folder that is a link. The recovery
// acts on none of them: nothing outside the product's package folder changes, nothing is
// put into the package, and the leftover stays as it is.
TEST_F(RangedUpdateTest, TheRecoveryTrustsNoLeftoverItFinds) {
  namespace fs = std::filesystem;
  InstallVersionA();
  const std::string outside = dir_.MakeDir("outside");
  dir_.WriteFile("outside/keep.txt", "keep");
  dir_.MakeDir("outside/empty");
  const std::string other = kProducts[1].packageFolder;
  dir_.WriteFile("Community/" + other + "/manifest.json", "another product's");
  const std::string folder = community_ + "/.orvane/inplace_0_123456789";
  using J = nlohmann::json;
  const auto journal = [](J put, J removed = J::array(), J newFolders = J::array(),
                          J oldFolders = J::array()) {
    return J{{"format", 1},
             {"put", put},
             {"removed", removed},
             {"newFolders", newFolders},
             {"oldFolders", oldFolders}};
  };
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: this system can't make such a link
  };
  const auto write = [](const std::string& path, const std::string& bytes) {
    platform::CreateDirectories(ParentFolder(path));
    return platform::ReplaceFileBytes(path, bytes).ok();
  };
  const auto plantJournal = [&](const J& json) {
    return write(folder + "/journal.json", json.dump());
  };
  const Case cases[] = {
      {"a path out of the Community folder",
       [&] {
         return plantJournal(journal(J::array({J::array({"../outside/keep.txt", true})})));
       }},
      {"an old file put back through ..",
       [&] {
         return write(folder + "/outside/keep.txt", "planted") &&
                plantJournal(journal(J::array(), J::array({kGlider + "/../../outside/keep.txt"})));
       }},
      {"another product's file",
       [&] {
         return plantJournal(journal(J::array({J::array({other + "/manifest.json", true})})));
       }},
      {"an absolute path",
       [&] {
         return plantJournal(journal(J::array({J::array({outside + "/keep.txt", true})})));
       }},
      {"another product's journal",
       [&] {
         J json = journal(J::array({J::array({other + "/manifest.json", true})}));
         json["package"] = other;
         return plantJournal(json);
       }},
      {"folders outside",
       [&] {
         return plantJournal(journal(J::array(), J::array(),
                                     J::array({kGlider + "/../../outside/empty"}),
                                     J::array({kGlider + "/../../outside/made"})));
       }},
      {"a link inside the package",
       [&] {
         std::error_code error;
         fs::create_directory_symlink(outside, community_ + "/" + kGlider + "/linked", error);
         return !error &&
                plantJournal(journal(J::array({J::array({kGlider + "/linked/keep.txt", true})})));
       }},
      {"a link among the old files",
       [&] {
         std::error_code error;
         platform::CreateDirectories(ParentFolder(folder + "/old/" + kManifest));
         fs::create_symlink(outside + "/keep.txt", folder + "/old/" + kManifest, error);
         return !error && plantJournal(journal(J::array({J::array({kManifest, false})})));
       }},
      {"a second name among the old files",
       [&] {
         platform::CreateDirectories(ParentFolder(folder + "/old/" + kManifest));
         return platform::MakeHardLink(outside + "/keep.txt", folder + "/old/" + kManifest).ok() &&
                plantJournal(journal(J::array({J::array({kManifest, false})})));
       }},
      {"a swap folder that is a link",
       [&] {
         std::error_code error;
         write(outside + "/fake/old/" + kManifest, "planted");
         write(outside + "/fake/journal.json",
               journal(J::array({J::array({kManifest, false})})).dump());
         fs::create_directory_symlink(outside + "/fake", folder, error);
         return !error;
       }},
      {"a committed swap folder that is a link",
       [&] {
         std::error_code error;
         write(outside + "/done/committed.json", journal(J::array()).dump());
         write(outside + "/done/old/keep.txt", "keep");
         fs::create_directory_symlink(outside + "/done", folder, error);
         return !error;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.plant()) {
      std::printf("[ skipped  ] %s: no such link can be made here\n", c.name);
    } else {
      const auto outsideBefore = Tree(outside);
      const auto communityBefore = Tree(community_);
      RecoverInterruptedInstalls();
      EXPECT_EQ(Tree(outside), outsideBefore);
      EXPECT_EQ(Tree(community_), communityBefore) << "the leftover stays as it is";
      EXPECT_FALSE(platform::IsLink(community_ + "/" + kManifest));
    }
    DeleteTree(folder);
    if (platform::IsLink(community_ + "/" + kGlider + "/linked")) {
      platform::RemoveLink(community_ + "/" + kGlider + "/linked");
    }
  }
  // Nothing of the swap's kind waits: the product installs as ever.
  EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo/>"}}}}}});
  EXPECT_EQ(Update(), "");
  EXPECT_EQ(ReadBytes(outside + "/keep.txt"), "keep");
}

// What a paused update kept is used only where it is a file the paused update wrote: a link
// out of the folder, or a second name of a file elsewhere, is fetched again, and the update
// ends with the new version's own file.
TEST_F(RangedUpdateTest, APausedUpdateKeepsOnlyItsOwnFiles) {
  namespace fs = std::filesystem;
  const std::string bytes = "<SoundInfo v='paused'/>";
  struct Case {
    const char* name;
    bool hard;
  };
  const Case cases[] = {{"a link", false}, {"a second name", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTree(community_ + "/" + kGlider);
    InstallVersionA();
    EditArchive("calyra", {{"put", {{kSoundXml, {{"text", bytes}}}}}});
    dir_.WriteFile("outside/sound.xml", bytes);
    const std::string kept = community_ + "/.orvane/paused_calyra/" + kSoundXml;
    platform::CreateDirectories(ParentFolder(kept));
    std::error_code error;
    if (c.hard) {
      fs::create_hard_link(dir_.Join("outside/sound.xml"), kept, error);
    } else {
      fs::create_symlink(dir_.Join("outside/sound.xml"), kept, error);
    }
    if (error) {
      std::printf("[ skipped  ] %s: no such link can be made here\n", c.name);
      continue;
    }
    ASSERT_EQ(Update(), "");
    EXPECT_EQ(ReadBytes(community_ + "/" + kSoundXml), bytes);
    EXPECT_FALSE(platform::IsLink(community_ + "/" + kSoundXml));
    EXPECT_EQ(platform::KindOf(community_ + "/" + kSoundXml).links, 1u);
    EXPECT_EQ(ReadBytes(dir_.Join("outside/sound.xml")), bytes);
    EXPECT_FALSE(platform::PathExists(community_ + "/.orvane/paused_calyra"));
  }
}

// A swap in place whose journal can't be read may have left the package mixed in ways no
// index knows: the next install says so once and changes nothing; the one after reads every
// installed file (whatever the index vouches for), repairs the package and drops the leftover.
TEST_F(RangedUpdateTest, AnUnreadableJournalIsToldOnceThenRepaired) {
  InstallVersionA();
  const std::string voice = kVoices + "Japan_Ada/landing_check.wav";
  std::string mixed = ReadBytes(community_ + "/" + voice);
  mixed[mixed.size() / 2] ^= 0x55;
  EditFile(community_ + "/" + voice, mixed, Edit::kTimeKept);
  RestampIndex(voice, ReadInstalledVersion(0));
  EditArchive("calyra", {{"put", {{kSoundXml, {{"text", "<SoundInfo/>"}}}}}});
  const std::string folder = community_ + "/.orvane/inplace_0_123456789";
  dir_.WriteFile("Community/.orvane/inplace_0_123456789/journal.json", R"({"format": 1, "put": [)");

  const std::string told = Update();
  EXPECT_TRUE(told.starts_with("An update was cut short and its record can't be read (") &&
              told.ends_with("Press again to check every file and repair them."))
      << told;
  EXPECT_EQ(ReadBytes(community_ + "/" + voice), mixed) << "nothing changed yet";
  RecoverInterruptedInstalls();  // a restart: said once, the leftover stays
  EXPECT_TRUE(platform::PathExists(folder + "/journal.unreadable"));

  ASSERT_EQ(Update(), "");
  EXPECT_EQ(Tree(community_), WholeDownloadTree(InstallOptions()))
      << "repaired, and the leftover gone";
}
