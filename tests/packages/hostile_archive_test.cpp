// Incomplete downloads and hostile archives never reach the Community folder.
#include <gtest/gtest.h>

#include "core/state.h"
#include "packages/install.h"
#include "packages/own_folders.h"
#include "packages/staging.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/paths.h"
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

const std::string kAirport = "voraruravovi-airport-qvtr-brindlemoor";

class HostileArchiveTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    DownloadRetries().firstDelay = std::chrono::milliseconds(1);
    if (HasFatalFailure()) return;
    community_ = dir_.MakeDir("Community");
    gState.community = community_;
    gState.token = IssueToken("demo");
    // A temporary folder of its own: the downloads and the products' locks are no other
    // test program's business (under Wine they share the prefix's).
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env_.Set(name, temp_.path());
  }
  void TearDown() override {
    env_.Restore();
    DownloadRetries() = RetryPolicy();
    VendorServerTest::TearDown();
  }
  void Serve(const std::string& archive) {
    AddFault({{"endpoint", "download"},
              {"mode", "status"},
              {"status", 200},
              {"content_type", "application/zip"},
              {"body_base64", Base64(archive)},
              {"count", 1}});
  }
  TempDir dir_;
  TempDir temp_;
  std::string community_;
  EnvOverrides env_;
};

// Temporary archives of this product left in the temporary folder.
std::string LeftArchives() {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(platform::TempFolder(), &entries);
  std::string left;
  const std::string mine = "orvane_install_1_" + std::to_string(platform::CurrentProcessId());
  for (const auto& entry : entries) {
    if (entry.name.rfind(mine, 0) == 0) left += entry.name + " ";
  }
  return left;
}

void Patch32(std::string* bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) (*bytes)[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// A second end record in the comment of the first, both reaching to the end of the file:
// which directory a reader takes then depends on how it searches.
std::string WithSecondEnd(const std::string& archive) {
  const std::string end = archive.substr(archive.size() - 22);
  std::string out = archive;
  out[out.size() - 2] = static_cast<char>(end.size());
  return out + end;
}

// One member whose ZIP64 field claims `size` bytes unpacked (its data is one byte).
std::string ClaimingSize(const std::string& name, uint64_t size) {
  std::string field;
  for (int k = 0; k < 8; ++k) field.push_back(static_cast<char>((size >> (8 * k)) & 0xFF));
  std::string zip = MakeZip({{.name = name, .data = "x", .centralExtra = ExtraField(1, field)}});
  Patch32(&zip, 22, 0xFFFFFFFF);  // the local header's size: see the ZIP64 field
  const size_t directory = Read32(zip, zip.size() - 6);
  Patch32(&zip, directory + 24, 0xFFFFFFFF);
  return zip;
}

}  // namespace

TEST(ZipMembers, OnlyPlainPathsUnderThePackageFolder) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"pkg/manifest.json", true},
      {"pkg/", true},
      {"pkg/a/b/c.wav", true},
      {"pkg", true},
      {"other/x", false},
      {"pkgx/x", false},
      {"../x", false},
      {"pkg/../x", false},
      {"pkg/./x", false},
      {"/pkg/x", false},
      {"C:/pkg/x", false},
      {"C:\\pkg\\x", false},
      {"pkg\\..\\..\\x", false},
      {"pkg//x", false},
      {"pkg/a:stream", false},
      {"", false},
      // Names Windows can't hold: devices, a trailing dot or space, forbidden characters.
      {"pkg/CON", false},
      {"pkg/con.txt", false},
      {"pkg/Nul.wav", false},
      {"pkg/aux/x", false},
      {"pkg/COM1", false},
      {"pkg/lpt9.log", false},
      {"pkg/COM\xC2\xB9", false},
      {"pkg/a.", false},
      {"pkg/a /b", false},
      {"pkg/a?b", false},
      {"pkg/a*b", false},
      {"pkg/a\"b", false},
      {"pkg/a|b", false},
      {"pkg/a<b>", false},
      {"pkg/a\tb", false},
      {"pkg/CONSOLE.txt", true},
      {"pkg/COM10", true},
      {"pkg/.hidden", true},
      {"pkg/a.b.c", true},
      {"pkg/\xC3\xA9t\xC3\xA9.wav", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeMemberName(c.name, "pkg"), c.safe) << c.name;
}

TEST_F(HostileArchiveTest, RefusedWithTheInstalledProductUntouched) {
  ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
  const std::string manifest = ReadBytes(community_ + "/" + kAirport + "/manifest.json");
  const std::string before = ListFolder(community_);

  const std::string good = MakeZip({{kAirport + "/manifest.json", "{\"version\": \"9.0\"}"},
                                    {kAirport + "/scenery/a.bgl", std::string(4000, 'a')}});
  const size_t directory = good.find("PK\x01\x02");
  struct Case {
    const char* name;
    std::string archive;
  };
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"no central directory", good.substr(0, directory)},
      {"parent folder", MakeZip({{kAirport + "/m.json", "{}"}, {"../evil.txt", "x"}})},
      {"parent inside", MakeZip({{kAirport + "/../../evil.txt", "x"}})},
      {"absolute", MakeZip({{kAirport + "/m.json", "{}"}, {"/tmp/evil.txt", "x"}})},
      {"drive letter", MakeZip({{"C:/evil.txt", "x"}})},
      {"drive letter, backslash", MakeZip({{"C:\\evil.txt", "x"}})},
      {"backslash parent", MakeZip({{kAirport + "\\..\\..\\evil.txt", "x"}})},
      {"outward link",
       MakeZip({{kAirport + "/m.json", "{}"}, {kAirport + "/link", "../../..", /*symlink=*/true}})},
      {"another add-on's folder",
       MakeZip({{kAirport + "/m.json", "{}"}, {"someone-elses-addon/layout.json", "{}"}})},
      // What the extractor reads is the local header: it must say what the directory says.
      {"local name elsewhere",
       MakeZip(
           {{kAirport + "/m.json", "{}"},
            {.name = kAirport + "/a.txt", .data = "x", .localName = "othervendor-pkg/evil.txt"}})},
      {"local name in the media backup",
       MakeZip({{.name = kAirport + "/a.bin",
                 .data = "x",
                 .localName = ".orvane_custmedia_tmp/snd/track.bin"}})},
      {"hidden local entry",
       MakeZip({{kAirport + "/m.json", "{}"},
                {.name = "othervendor-pkg/evil.txt", .data = "x", .hidden = true},
                {kAirport + "/a.txt", "x"}})},
      {"link in a local extra field", MakeZip({{.name = kAirport + "/Custom_Media",
                                                .data = "",
                                                .localExtra = ExtraField(0x6c78, "/home/user")}})},
      {"Unix type in the central extra",
       MakeZip({{.name = kAirport + "/a",
                 .data = "x",
                 .centralExtra = ExtraField(0x756e, "xxxxxxxxxx")}})},
      {"PKWARE Unix field", MakeZip({{.name = kAirport + "/a",
                                      .data = "x",
                                      .localExtra = ExtraField(0x000d, "12345678901234")}})},
      {"unknown extra field",
       MakeZip({{.name = kAirport + "/a", .data = "x", .localExtra = ExtraField(0x9999, "")}})},
      {"jar marker with content",
       MakeZip({{.name = kAirport + "/a", .data = "x", .localExtra = ExtraField(0xCAFE, "ln")}})},
      {"duplicate member", MakeZip({{kAirport + "/a", "x"}, {kAirport + "/A", "y"}})},
      // One file on NTFS (case) or on a Mac's volume (normalisation), two elsewhere.
      {"duplicate beyond ASCII case",
       MakeZip({{kAirport + "/caf\xC3\xA9", "x"}, {kAirport + "/CAF\xC3\x89", "y"}})},
      {"duplicate in another normal form",
       MakeZip({{kAirport + "/caf\xC3\xA9", "x"}, {kAirport + "/cafe\xCC\x81", "y"}})},
      {"a file where a folder goes, in another case",
       MakeZip({{kAirport + "/\xC3\xA9t\xC3\xA9", "x"}, {kAirport + "/\xC3\x89T\xC3\x89/b", "y"}})},
      {"a file where a folder goes", MakeZip({{kAirport + "/a", "x"}, {kAirport + "/a/b", "y"}})},
      // One central directory, as every reader finds it.
      {"a second end record in the comment", WithSecondEnd(good)},
      {"bytes between the directory and its end",
       good.substr(0, good.size() - 22) + "PK\x01\x02junk" + good.substr(good.size() - 22)},
      {"data after the comment", good + "trailing"},
      // Sizes that would wrap the free-space sum: refused before anything is counted.
      {"a member of 2^62 bytes", ClaimingSize(kAirport + "/a", 1ull << 62)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    Serve(c.archive);
    EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr),
              "Invalid download (damaged or unsafe archive). The previous version is still "
              "installed.");
    EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), manifest);
    EXPECT_EQ(ListFolder(community_), before);
    EXPECT_EQ(LeftArchives(), "");
  }
  EXPECT_EQ(ListFolder(dir_.path()), "Community") << "nothing written beside it";

  // A directory that lies is refused from the archive's tail, before any of it is downloaded.
  ResetServer();
  Serve(MakeZip({{kAirport + "/manifest.json", "{}"}, {kAirport + "/../escape.txt", "x"}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr),
            "Invalid download (damaged or unsafe archive). The previous version is still "
            "installed.");
  EXPECT_EQ(DownloadRanges(), std::vector<std::string>{"bytes=-65557"});

  ResetServer();
  Serve(MakeZip({{kAirport + "/manifest.json", "{\"version\": \"8.0\"}"},
                 {.name = kAirport + "/a",
                  .data = "x",
                  .localExtra = ExtraField(0x5455, "\x01\x00\x00\x00\x00")}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "") << "a timestamp field is fine";
  ResetServer();
  // As the JDK's jar tool writes its first entry: an empty 0xCAFE field in both headers.
  Serve(MakeZip({{.name = kAirport + "/manifest.json",
                  .data = "{\"version\": \"8.1\"}",
                  .localExtra = ExtraField(0xCAFE, ""),
                  .centralExtra = ExtraField(0xCAFE, "")}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "") << "an empty jar marker is fine";
  // Names as a Mac writes them (decomposed) install and verify as they stand.
  const std::string decomposed = kAirport + "/sce\xCC\x81nery/cafe\xCC\x81.bgl";
  ResetServer();
  Serve(MakeZip({{kAirport + "/manifest.json", "{}"}, {decomposed, "d"}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "") << "a decomposed name";
  EXPECT_EQ(ReadBytes(community_ + "/" + decomposed), "d");
  ResetServer();
  Serve(good);
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "") << "a good archive still installs";
  EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), "{\"version\": \"9.0\"}");
}

// A path Windows' tools can't reach is refused before anything is written, with the limit
// named; one that fits installs.
TEST_F(HostileArchiveTest, PathsLongerThanWindowsAllowsAreRefusedUpFront) {
  ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
  const std::string manifest = ReadBytes(community_ + "/" + kAirport + "/manifest.json");
  const std::string before = ListFolder(community_);
  const std::string deep = kAirport + "/" + std::string(120, 'd') + "/" + std::string(140, 'f');
  ResetServer();
  Serve(MakeZip({{kAirport + "/manifest.json", "{\"version\": \"9.1\"}"}, {deep, "x"}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr),
            "The archive holds a path longer than Windows allows (260 characters) in this "
            "Community folder: " +
                deep + ". Nothing was changed.");
  EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), manifest);
  EXPECT_EQ(ListFolder(community_), before);

  // A folder needs room for a file in it: a folder path of 252 characters is too deep,
  // though a file path of that length would fit.
  const size_t base = Utf16Length(OwnStagingFolders(community_, 1).staging) + 1;
  const std::string folder =
      kAirport + "/" + std::string(252 - base - kAirport.size() - 1, 'd') + "/";
  ResetServer();
  Serve(MakeZip({{kAirport + "/manifest.json", "{\"version\": \"9.1\"}"}, {folder, ""}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr),
            "The archive holds a path longer than Windows allows (260 characters) in this "
            "Community folder: " +
                folder + ". Nothing was changed.");

  const std::string fits = kAirport + "/" + std::string(40, 'd') + "/" + std::string(40, 'f');
  ResetServer();
  Serve(MakeZip({{kAirport + "/manifest.json", "{\"version\": \"9.1\"}"}, {fits, "x"}}));
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
  EXPECT_EQ(ReadBytes(community_ + "/" + fits), "x");
}

TEST_F(HostileArchiveTest, DownloadCutShortIsIncomplete) {
  ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
  const std::string manifest = ReadBytes(community_ + "/" + kAirport + "/manifest.json");
  AddFault({{"endpoint", "download"}, {"mode", "truncated"}, {"count", 1}});
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "Download incomplete. Please try again.");
  EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), manifest);
  EXPECT_EQ(LeftArchives(), "");

  // The transport itself: the partial file is gone.
  AddFault({{"endpoint", "download"}, {"mode", "truncated"}, {"count", 1}});
  const std::string out = dir_.Join("partial.zip");
  EXPECT_EQ(DownloadToFile("/wp-json/calyra2/v1/download?file=qvtr", out, nullptr),
            kDownloadIncomplete);
  EXPECT_FALSE(platform::PathExists(out));

  // Without a length the archive check catches the missing end.
  AddFault({{"endpoint", "download"},
            {"mode", "status"},
            {"status", 200},
            {"body_base64", Base64(MakeZip({{kAirport + "/m.json", "{}"}}).substr(0, 60))},
            {"count", 1}});
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr),
            "Invalid download (damaged or unsafe archive). The previous version is still "
            "installed.");
}
