// The component choices kept between runs, and what the documentation buttons open.
#include "packages/install_options.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "packages/documents.h"
#include "support/temp_dir.h"

using namespace core;
using namespace packages;

using namespace testing_support;

TEST(InstallOptionsStore, EverythingChosenUntilStoredThenAsStored) {
  ResetInstallerState();
  TempDir dir;
  // Points the per-user data folder into the temporary tree, so no earlier save can be found and
  // nothing saved here outlives the test.
  UseAppDataFolder(dir.Join("Roaming"));
  // With nothing stored yet, a load reports every component as chosen.
  for (bool flag : LoadInstallOptions().flags) EXPECT_TRUE(flag);

  InstallOptions chosen;
  chosen.flags[kOptionTowPlane] = false;
  // A second cleared flag, away from the first voice, so the stored set must round-trip position
  // by position.
  chosen.flags[kOptionFirstVoice + 15] = false;
  SaveInstallOptions(chosen);
  EXPECT_EQ(LoadInstallOptions().flags, chosen.flags);

  // The second save replaces the first; it does not add to it, so the tow plane comes back chosen.
  chosen.flags[kOptionTowPlane] = true;
  SaveInstallOptions(chosen);
  EXPECT_EQ(LoadInstallOptions().flags, chosen.flags) << "saved again over the old choices";
  // On Windows the store is the user's registry key: leave it as a first run finds it.
  SaveInstallOptions(InstallOptions());
  ResetInstallerState();
}

TEST(Documents, WhatEachButtonOpens) {
  ResetInstallerState();
  TempDir dir;
  // Without a Community folder, the lookup gives only the text asking for one.
  EXPECT_EQ(FindDocument(Document::kHotkeys).missingText, "Set your MSFS Community folder first.");
  gState.community = dir.MakeDir("Community");
  const std::string instruments =
      "Community/voraruravovi-calyra2/html_ui/Pages/VCockpit/Instruments/";

  // The folder is set but the file is not there yet: an empty path and a text naming what to
  // install.
  DocumentTarget hotkeys = FindDocument(Document::kHotkeys);
  EXPECT_EQ(hotkeys.path, "");
  EXPECT_EQ(hotkeys.missingText,
            "Hotkey bindings file not found \xE2\x80\x94 install Calyra 2 first.");
  dir.WriteFile(instruments + "Calyra2_Hotkey/Calyra2_Hotkey_Bindings.html", "<html/>");
  hotkeys = FindDocument(Document::kHotkeys);
  // The path is built from gState.community with backslash separators, although the file was
  // written with forward slashes.
  EXPECT_EQ(hotkeys.path, gState.community +
                              "\\voraruravovi-calyra2\\html_ui\\Pages\\VCockpit\\Instruments\\"
                              "Calyra2_Hotkey\\Calyra2_Hotkey_Bindings.html");
  EXPECT_EQ(hotkeys.folder, "") << "no folder to show instead";

  // The VU9050 manual was never written, so its text asks for a reinstall.
  EXPECT_EQ(FindDocument(Document::kVu9050Manual).missingText,
            "VU9050 manual not found. Reinstall Calyra 2 to get the latest manuals.");
  dir.WriteFile(instruments + "Documentation/Calyra2_Manual.pdf", "%PDF");
  // Found, the glider manual gives its folder too, for when no PDF reader opens the file.
  const DocumentTarget manual = FindDocument(Document::kGliderManual);
  EXPECT_EQ(manual.folder, gState.community +
                               "\\voraruravovi-calyra2\\html_ui\\Pages\\VCockpit\\Instruments\\"
                               "Documentation");
  EXPECT_EQ(manual.path, manual.folder + "\\Calyra2_Manual.pdf");
  EXPECT_EQ(manual.failedText,
            "No PDF reader found. Opening folder \xE2\x80\x94 double-click the PDF to open with "
            "your browser.");
  // Clears gState.community again so later tests start without this test's folder.
  ResetInstallerState();
}
