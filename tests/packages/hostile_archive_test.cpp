// Incomplete downloads and hostile archives never reach the Community folder.
#include <gtest/gtest.h>

#include "core/state.h"
#include "packages/install.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"

using namespace testing_support;

namespace {

const std::string kAirport = "voraruravovi-airport-qvtr-brindlemoor";

class HostileArchiveTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    community_ = dir_.MakeDir("Community");
    gState.community = community_;
    gState.token = IssueToken("demo");
  }
  void TearDown() override { VendorServerTest::TearDown(); }
  void Serve(const std::string& archive) {
    AddFault({{"endpoint", "download"},
              {"mode", "status"},
              {"status", 200},
              {"content_type", "application/zip"},
              {"body_base64", Base64(archive)},
              {"count", 1}});
  }
  TempDir dir_;
  std::string community_;
};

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServer();
    Serve(c.archive);
    EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr),
              "Invalid download (damaged or unsafe archive).");
    EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), manifest);
    EXPECT_EQ(ListFolder(community_), before);
    EXPECT_FALSE(platform::PathExists(TemporaryArchivePath(1)));
  }
  EXPECT_EQ(ListFolder(dir_.path()), "Community") << "nothing written beside it";

  ResetServer();
  Serve(good);
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "") << "a good archive still installs";
  EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), "{\"version\": \"9.0\"}");
}

TEST_F(HostileArchiveTest, DownloadCutShortIsIncomplete) {
  ASSERT_EQ(InstallProduct(1, InstallOptions(), nullptr), "");
  const std::string manifest = ReadBytes(community_ + "/" + kAirport + "/manifest.json");
  AddFault({{"endpoint", "download"}, {"mode", "truncated"}, {"count", 1}});
  EXPECT_EQ(InstallProduct(1, InstallOptions(), nullptr), "Download incomplete. Please try again.");
  EXPECT_EQ(ReadBytes(community_ + "/" + kAirport + "/manifest.json"), manifest);
  EXPECT_FALSE(platform::PathExists(TemporaryArchivePath(1)));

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
            "Invalid download (damaged or unsafe archive).");
}
