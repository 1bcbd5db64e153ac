/*
 * Tests version normalisation and comparison, reading a product's installed version from its
 * manifest in the Community folder, and the row view computed for each product. Every fixture test
 * starts and ends with ResetInstallerState, so the global gState never carries over between tests.
 * Each case builds its own temporary Community folder and then sets gState.community,
 * gState.newestVersions or gState.busy before calling ReadInstalledVersion or ComputeRowView,
 * which read that state.
 */
#include "packages/catalog.h"
#include "packages/row_view.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "support/temp_dir.h"

using namespace core;
using namespace packages;

using testing_support::TempDir;

TEST(Versions, NormalizeAndCompare) {
  struct Normalized {
    const char* in;
    const char* out;
  };
  // A leading v or V is dropped, as are spaces and empty parts, and letters are removed, so
  // "1.0.7-beta2" keeps the digits 7 and 2 as "72". A version of only zeros becomes "", but "10.0"
  // keeps its trailing zero.
  const Normalized normalized[] = {
      {"v1.2.0", "1.2.0"},
      {" 1..2. ", "1.2"},
      {"1.0.7-beta2", "1.0.72"},
      {"0.0.0", ""},
      {"..3", "3"},
      {"V2.1", "2.1"},
      {"", ""},
      {"0.0", ""},
      {"10.0", "10.0"},
      {"1 . 2", "1.2"},
  };
  for (const Normalized& c : normalized) EXPECT_EQ(NormalizeVersion(c.in), c.out) << c.in;

  struct Compared {
    const char* a;
    const char* b;
    int want;
  };
  // Parts compare as numbers, so 10 beats 9. A missing part counts as zero, which makes "1.2"
  // equal "1.2.0" and "" equal "0". Leading zeros don't count, so "007" equals "7".
  const Compared compared[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"2", "1.99", 1},
      {"1.9", "1.10", -1},
      {"", "0", 0},
      {"", "1", -1},
      {"1.0.1", "1", 1},
      {"3.2.1", "3.2.1", 0},
      // Parts beyond 32 bits compare as the numbers they are.
      {"99999999999.1", "1.0", 1},
      {"4294967296", "4294967295", 1},
      {"1.18446744073709551616", "1.18446744073709551615", 1},
      {"007.1", "7.1", 0},
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
  };
  for (const Compared& c : compared) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// SetUp resets before pointing community at the temporary folder, and TearDown resets again so the
// next test starts clean.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallerState();
    gState.community = dir_.MakeDir("Community");
  }
  void TearDown() override { ResetInstallerState(); }
  // A null manifest leaves an installed folder with no manifest in it.
  void Install(int product, const char* manifest) {
    const std::string folder = std::string("Community/") + kProducts[product].packageFolder;
    dir_.MakeDir(folder);
    if (manifest) dir_.WriteFile(folder + "/manifest.json", manifest);
  }
  TempDir dir_;
};

TEST_F(CatalogTest, InstalledVersionFromManifest) {
  struct Case {
    const char* manifest;
    const char* version;
  };
  // package_version wins over version, and the value comes back unnormalised, as "v2.1" shows. A
  // non-string value, a top-level array or text that isn't JSON gives "". Text after the object is
  // ignored.
  const Case cases[] = {
      {"{\"package_version\": \"1.0.7\", \"version\": \"0.1.0\"}", "1.0.7"},
      {"{\"version\": \"v2.1\"}", "v2.1"},
      {"{\"version\": 2, \"package_version\": \"1.0\"}", ""},
      {"{\"package_version\": null}", ""},
      {"{\"package_version\": \"1.4\"} trailing", "1.4"},
      {"[\"1.0\"]", ""},
      {"not json", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps the previous case's manifest from being read.
    TempDir fresh;
    gState.community = fresh.MakeDir("C");
    fresh.MakeDir("C/voraruravovi-calyra2");
    if (c.manifest) fresh.WriteFile("C/voraruravovi-calyra2/manifest.json", c.manifest);
    EXPECT_EQ(ReadInstalledVersion(0), c.version) << (c.manifest ? c.manifest : "no manifest");
  }
  // With no Community folder set, the result is "" even though a folder was just written.
  gState.community.clear();
  EXPECT_EQ(ReadInstalledVersion(0), "");
}

TEST_F(CatalogTest, RowViewsForEveryState) {
  struct Case {
    const char* name;
    int product;
    const char* manifest;  // null: not installed; "" : folder without a readable manifest
    const char* newest;
    bool communitySet;
    RowView want;
  };
  // The label is Install when the product isn't installed and Reinstall when it is up to date or
  // the newest version is unknown. When the newest version compares higher, the label is Update
  // Installation for product 0 and Update for product 2. The newest version is compared after
  // normalisation: "v1.2.0" equals an installed "1.2". It is shown as given, as in "New: v1.1.0".
  // An unknown newest version, "" or "0.0", leaves the status empty. An unreadable manifest shows
  // a bare "Installed".
  const Case cases[] = {
      {"no Community folder",
       0,
       nullptr,
       "1.2.0",
       false,
       {"", "Install", true, true, false, true, "Community folder not set", "Not installed"}},
      {"no Community folder, newest unknown",
       1,
       nullptr,
       "",
       false,
       {"", "Install", true, true, false, true, "Community folder not set", ""}},
      {"not installed",
       1,
       nullptr,
       "1.0.3",
       true,
       {"", "Install", true, true, false, true, "", "Not installed"}},
      {"glider up to date",
       0,
       "{\"package_version\": \"1.2\"}",
       "v1.2.0",
       true,
       {"", "Reinstall", true, true, true, true, "Installed: v1.2", "Up to date"}},
      {"airport up to date",
       1,
       "{\"package_version\": \"1.0.3\"}",
       "1.0.3",
       true,
       {"", "Reinstall", false, true, true, true, "Installed: v1.0.3", "Up to date"}},
      {"glider update",
       0,
       "{\"package_version\": \"1.9\"}",
       "1.10",
       true,
       {"", "Update Installation", true, true, true, true, "Installed: v1.9", "New: v1.10"}},
      {"second glider update",
       2,
       "{\"version\": \"1.0\"}",
       "1.1.0",
       true,
       {"", "Update", true, true, true, true, "Installed: v1.0", "New: v1.1.0"}},
      {"manifest unreadable, glider",
       0,
       "",
       "1.2.0",
       true,
       {"", "Reinstall", true, true, true, true, "Installed", "Up to date"}},
      {"manifest unreadable, airport",
       1,
       "",
       "",
       true,
       {"", "Reinstall", false, true, true, true, "Installed", ""}},
      {"newest all zeros is unknown",
       2,
       "{\"version\": \"1.0\"}",
       "0.0",
       true,
       {"", "Reinstall", false, true, true, true, "Installed: v1.0", ""}},
  };
  // The title is checked against kProducts rather than c.want.title, and with no product busy both
  // buttons must be enabled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const std::string community = fresh.MakeDir("Community");
    if (c.manifest) {
      const std::string folder = std::string("Community/") + kProducts[c.product].packageFolder;
      fresh.MakeDir(folder);
      // An empty manifest string makes the folder but no file, giving the installed-but-unreadable
      // state.
      if (*c.manifest) fresh.WriteFile(folder + "/manifest.json", c.manifest);
    }
    // When communitySet is false, the folder still exists on disk, so the view must come from the
    // empty setting and not from the folder's contents.
    gState.community = c.communitySet ? community : "";
    gState.newestVersions[c.product] = c.newest;
    const RowView view = ComputeRowView(c.product);
    EXPECT_EQ(view.title, kProducts[c.product].displayName);
    EXPECT_EQ(view.installLabel, c.want.installLabel);
    EXPECT_EQ(view.installShown, c.want.installShown);
    EXPECT_EQ(view.removeShown, c.want.removeShown);
    EXPECT_EQ(view.installedLine, c.want.installedLine);
    EXPECT_EQ(view.statusLine, c.want.statusLine);
    EXPECT_TRUE(view.installEnabled && view.removeEnabled);
  }
}

// The busy flag applies to one product only: product 0's view stays enabled. Clearing the flag
// enables both of product 1's buttons again.
TEST_F(CatalogTest, BusyProductDisablesBothButtons) {
  Install(1, "{\"package_version\": \"1.0.3\"}");
  gState.busy[1] = 1;
  RowView view = ComputeRowView(1);
  EXPECT_FALSE(view.installEnabled);
  EXPECT_FALSE(view.removeEnabled);
  EXPECT_TRUE(ComputeRowView(0).installEnabled) << "only the busy product";
  gState.busy[1] = 0;
  view = ComputeRowView(1);
  EXPECT_TRUE(view.installEnabled && view.removeEnabled);
}
