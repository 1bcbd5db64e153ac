/*
 * Checks how the Community folder is found: reading the simulator's UserCfg.opt lines, choosing
 * among editions and install kinds on Windows, and, under Proton, reading Steam's
 * libraryfolders.vdf and mapping Windows paths into a prefix. Each test builds a tree of files in
 * a temporary folder. Environment overrides point APPDATA, LOCALAPPDATA and HOME there, so folders
 * on the machine running the tests never take part. The small helpers write the file formats as
 * the simulator and Steam write them.
 */
#include "core/community.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace core;

using testing_support::EnvOverrides;
using testing_support::TempDir;

namespace {

// An identity path mapper: passed to CommunityFromUserCfg, it tests the paths exactly as the file
// gives them.
std::string Same(const std::string& path) { return path; }

// A UserCfg.opt line as the simulator writes it.
std::string PathLine(const std::string& folder) {
  return "InstalledPackagesPath \"" + folder + "\"\r\n";
}

// The Community folder under a found folder: Linux paths keep their own separator.
std::string WithCommunity(const std::string& folder) {
  // A folder given with a trailing backslash gets a second one here, as "X\" + "\" + "Community".
  return folder + (folder[0] == '/' ? "/" : "\\") + "Community";
}

// Steam escapes backslashes in its .vdf files.
std::string VdfEscape(const std::string& path) {
  // Doubles every backslash, so "D:\x" becomes "D:\\x" as Steam writes it.
  std::string out;
  for (char c : path) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The key must be the whole, case-sensitive word; it may come after other text or have no space
// before its quote. The third case matches only because of the bare key at its end.
TEST(Community, KeyMustBeInstalledPackagesPathItself) {
  struct Case {
    const char* line;
    bool match;
  };
  const Case cases[] = {
      {"InstalledPackagesPath \"D:\\MSFS\"", true},
      {"\tInstalledPackagesPath\"D:\\MSFS\"\r", true},
      {"X InstalledPackagesPathNextBoot \"D:\\x\" InstalledPackagesPath", true},
      {"InstalledPackagesPathNextBoot \"D:\\Next\"", false},
      {"MyInstalledPackagesPath \"D:\\x\"", false},
      {"installedpackagespath \"D:\\x\"", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInstalledPackagesPathLine(c.line), c.match) << c.line;
}

// The value runs from the first quote to the last, so inner quotes stay in it and "" gives an
// empty value. A single quote or no quote fails.
TEST(Community, ValueLiesBetweenFirstAndLastQuote) {
  struct Case {
    const char* line;
    bool ok;
    const char* value;
  };
  const Case cases[] = {
      {"InstalledPackagesPath \"D:\\MSFS Packages\"  ", true, "D:\\MSFS Packages"},
      {"InstalledPackagesPath \" spaced \"", true, " spaced "},
      {"InstalledPackagesPath \"a\" x \"b\"", true, "a\" x \"b"},
      {"InstalledPackagesPath \"\"", true, ""},
      {"InstalledPackagesPath \"D:\\only one", false, ""},
      {"InstalledPackagesPath D:\\none", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(QuotedValue(c.line, &value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

// The NextBoot line, the line with one quote and the line naming the folder that does not exist
// are all passed over, so the fourth path line wins even though a later line names an existing
// folder.
TEST(Community, UserCfgScanSkipsUnusableLinesAndTakesFirstExistingFolder) {
  TempDir dir;
  const std::string next = dir.MakeDir("Next");
  dir.MakeDir("Next/Community");
  const std::string gone = dir.Join("Gone");
  const std::string real = dir.MakeDir("MSFS Packages \xC3\xA9");
  dir.MakeDir("MSFS Packages \xC3\xA9/Community");
  const std::string cfg = dir.WriteFile(
      "UserCfg.opt", "Version 1\r\n" + ("InstalledPackagesPathNextBoot \"" + next + "\"\r\n") +
                         "InstalledPackagesPath \"" + real + "\r\n" +  // one quote only
                         PathLine(gone) + "  " + PathLine(real + "\\") + PathLine(next));
  // The trailing backslash doubles before Community; the folder test decides, and it exists.
  EXPECT_EQ(CommunityFromUserCfg(cfg, Same), WithCommunity(real + "\\"));
  // A missing file gives an empty result rather than an error.
  EXPECT_EQ(CommunityFromUserCfg(dir.Join("missing.opt"), Same), "");
  // The key with no quoted value is unusable, and the only path given does not exist, so nothing
  // is found.
  const std::string none = dir.WriteFile("none.opt", PathLine(gone) + "InstalledPackagesPath\r\n");
  EXPECT_EQ(CommunityFromUserCfg(none, Same), "");
}

TEST(Community, DetectPrefersEditionsInOrderAndPassesOverVanishedFolders) {
  TempDir dir;
  const std::string appData = dir.MakeDir("Roaming");
  const std::string localAppData = dir.MakeDir("Local");
  EnvOverrides env;
  env.Set("APPDATA", appData);
  env.Set("LOCALAPPDATA", localAppData);
  env.Set("HOME", dir.MakeDir("home"));  // no Steam there

  // With no settings file anywhere, detection gives an empty string.
  EXPECT_EQ(DetectCommunityFolder(), "");

  const std::string folder2020 = dir.MakeDir("P2020");
  dir.MakeDir("P2020/Community");
  const std::string folder2024 = dir.MakeDir("P2024");
  dir.MakeDir("P2024/Community");
  // 2024 boxed names a folder that is gone; 2020 Store names one that exists.
  dir.WriteFile("Roaming/Microsoft Flight Simulator 2024/UserCfg.opt", PathLine(dir.Join("gone")));
  dir.WriteFile("Local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalCache/UserCfg.opt",
                PathLine(folder2020));
  // The 2024 file is read first, but its folder is gone, so detection moves on to the 2020 Store
  // file.
  EXPECT_EQ(DetectCommunityFolder(), WithCommunity(folder2020));

  // The 2024 Store install comes before either 2020 install.
  dir.WriteFile("Roaming/Microsoft Flight Simulator/UserCfg.opt", PathLine(folder2020));
  dir.WriteFile("Local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache/UserCfg.opt",
                PathLine(folder2024));
  // Once the 2024 Store file names an existing folder, it wins over the 2020 boxed file written
  // just before it.
  EXPECT_EQ(DetectCommunityFolder(), WithCommunity(folder2024));
}

TEST(Proton, LibraryFoldersAndPathMapping) {
  // Only the "path" values are taken, in file order; label and apps are ignored, and the doubled
  // backslashes of the second path are undone.
  const std::vector<std::string> libraries = ParseLibraryFolders(
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\n"
      "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"2537590\"\t\t\"123\"\n\t\t}\n\t}\n"
      "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Steam Library\"\n\t}\n}\n");
  EXPECT_EQ(libraries,
            (std::vector<std::string>{"/home/u/.local/share/Steam", "D:\\Steam Library"}));

  struct Case {
    const char* windows;
    const char* linux;
  };
  // Drive C maps to drive_c and other letters go through dosdevices in lower case with a colon.
  // Network and relative paths have no place in a prefix and give "".
  const Case cases[] = {
      {"C:\\users\\steamuser\\AppData\\Roaming\\MSFS",
       "/p/pfx/drive_c/users/steamuser/AppData/Roaming/MSFS"},
      {"c:\\", "/p/pfx/drive_c"},
      {"D:\\Games\\MSFS Packages", "/p/pfx/dosdevices/d:/Games/MSFS Packages"},
      {"\\\\server\\share", ""},
      {"relative\\path", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MapIntoPrefix("/p/pfx", c.windows), c.linux) << c.windows;
}

TEST(Proton, FindsCommunityInSteamLibrariesPreferring2024) {
  TempDir dir;
  const std::string root = dir.MakeDir("home/.local/share/Steam");
  const std::string library = dir.MakeDir("games/SteamLibrary");
  // The root's libraryfolders.vdf lists the root itself and a second library, escaped as Steam
  // escapes them.
  dir.WriteFile("home/.local/share/Steam/steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + VdfEscape(root) +
                    "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + VdfEscape(library) +
                    "\"\n\t}\n}\n");
  const std::string roaming = "/drive_c/users/steamuser/AppData/Roaming/";

  // The 2020 edition lives in the second library.
  const std::string pfx2020 = library + "/steamapps/compatdata/1250410/pfx";
  dir.WriteFile("games/SteamLibrary/steamapps/compatdata/1250410/pfx" + roaming +
                    "Microsoft Flight Simulator/UserCfg.opt",
                "InstalledPackagesPathNextBoot \"C:\\Next\"\r\n" + PathLine("C:\\MSFS Packages"));
  dir.MakeDir(
      "games/SteamLibrary/steamapps/compatdata/1250410/pfx/drive_c/MSFS Packages/Community");
  // The NextBoot line is skipped, and C:\MSFS Packages is mapped into the 2020 prefix found in the
  // second library.
  EXPECT_EQ(ProtonCommunityFolder({root}), WithCommunity(pfx2020 + "/drive_c/MSFS Packages"));

  // The 2024 edition's file names a folder that does not exist yet: 2020 still wins.
  const std::string pfx2024 = root + "/steamapps/compatdata/2537590/pfx";
  dir.WriteFile("home/.local/share/Steam/steamapps/compatdata/2537590/pfx" + roaming +
                    "Microsoft Flight Simulator 2024/UserCfg.opt",
                PathLine("C:\\users\\steamuser\\AppData\\Roaming\\MSFS2024\\Packages"));
  // A 2024 file alone does not win: its folder must exist.
  EXPECT_EQ(ProtonCommunityFolder({root}), WithCommunity(pfx2020 + "/drive_c/MSFS Packages"));

  dir.MakeDir("home/.local/share/Steam/steamapps/compatdata/2537590/pfx" + roaming +
              "MSFS2024/Packages/Community");
  // The 2024 prefix's Community folder now exists, so it is preferred over 2020.
  EXPECT_EQ(ProtonCommunityFolder({root}),
            WithCommunity(pfx2024 + "/drive_c/users/steamuser/AppData/Roaming/MSFS2024/Packages"));
  EXPECT_EQ(FindProtonPrefix(SteamLibraries({root}), kSteamApp2020), pfx2020);
  // With no Steam roots there are no libraries to search.
  EXPECT_EQ(ProtonCommunityFolder({}), "");

  // Where the platform looks for Steam on its own, the same tree is found from $HOME.
  EnvOverrides env;
  env.Set("HOME", dir.Join("home"));
  // The comparison runs only where SteamRoots finds a root from the overridden HOME; elsewhere the
  // test ends here.
  const bool steamSearched = !SteamRoots().empty();
  if (steamSearched) {
    EXPECT_EQ(
        DetectCommunityFolder(),
        WithCommunity(pfx2024 + "/drive_c/users/steamuser/AppData/Roaming/MSFS2024/Packages"));
  }
}
