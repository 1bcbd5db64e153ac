/*
 * Tests the builders that turn file jobs into platform::SystemCommand values, the tar exclusion
 * patterns derived from InstallOptions, and SpaceNeeded's estimate for an archive. Each command
 * has a windowsLine, a single command line for cmd.exe, tar.exe or powershell.exe, and an argv for
 * Linux with one path per element. ExclusionPatterns feeds ExtractCommand, and SpaceNeeded takes
 * the same kind of patterns to leave excluded members out of its count.
 */
#include "packages/commands.h"

#include <gtest/gtest.h>

#include "core/glider_layout.h"
#include "packages/install.h"
#include "packages/legacy.h"
#include "packages/preflight.h"
#include "platform/fs.h"

using namespace core;
using namespace net;
using namespace packages;

// Every path is wrapped in double quotes. Inside PowerShell's quoted -Command, the inner quotes
// are escaped as backslash-quote.
TEST(Commands, WindowsLinesMatchTheToolsByteForByte) {
  const std::string community = "D:\\Sim\\Community";
  EXPECT_EQ(CopyTreeCommand(glider::PackagePath(community, glider::kSoundCustomMedia),
                            community + kCustomMediaBackup + "\\snd")
                .windowsLine,
            "cmd.exe /c xcopy /E /I /H /Y \"D:\\Sim\\Community\\voraruravovi-calyra2\\SimObjects\\"
            "Airplanes\\Calyra2\\common\\sound\\Media\\Custom_Media\" "
            "\"D:\\Sim\\Community\\.orvane_custmedia_tmp\\snd\"");
  EXPECT_EQ(DeleteTreeCommand(community + "\\voraruravovi-calyra2").windowsLine,
            "cmd.exe /c rmdir /S /Q \"D:\\Sim\\Community\\voraruravovi-calyra2\"");
  // With only the tow-plane option off, product 0 gets a single pattern: the tow plane's folder,
  // one --exclude on the tar line.
  InstallOptions noTowPlane;
  noTowPlane.flags[kOptionTowPlane] = false;
  EXPECT_EQ(
      ExtractCommand("D:\\Tmp\\orvane_install_0.zip", community, ExclusionPatterns(0, noTowPlane))
          .windowsLine,
      "C:\\Windows\\System32\\tar.exe -xf \"D:\\Tmp\\orvane_install_0.zip\" -C "
      "\"D:\\Sim\\Community\" "
      "--exclude=\"voraruravovi-calyra2/SimObjects/Airplanes/RansS6STow\"");
  EXPECT_EQ(RemoveItemCommand(community + "\\voraruravovi-nimbra-t1").windowsLine,
            "powershell.exe -NoProfile -Command \"Remove-Item -Path "
            "\\\"D:\\Sim\\Community\\voraruravovi-nimbra-t1\\\" -Recurse -Force -ErrorAction "
            "SilentlyContinue\"");
}

// Each pattern gets its own --exclude argument. Paths go through NativePath, and a backslash in
// the delete path comes out as a forward slash.
TEST(Commands, LinuxArgumentVectorsDoTheSameJobs) {
  const platform::SystemCommand extract =
      ExtractCommand("/tmp/orvane_install_0.zip", "/sim/Community", {"a/b", "c/*"});
  using platform::NativePath;
  EXPECT_EQ(extract.argv,
            (std::vector<std::string>{"bsdtar", "-xf", NativePath("/tmp/orvane_install_0.zip"),
                                      "-C", NativePath("/sim/Community"), "--no-same-permissions",
                                      "--no-same-owner", "--exclude", "a/b", "--exclude", "c/*"}));
  EXPECT_EQ(DeleteTreeCommand("/sim/Community\\voraruravovi-calyra2").argv.back(),
            NativePath("/sim/Community/voraruravovi-calyra2"));
  // A space or a quote in a path stays inside its own argv element, index 4 for the source and 5
  // for the destination.
  const platform::SystemCommand copy = CopyTreeCommand("/a b/src", "/c\"d/dst");
  EXPECT_EQ(copy.argv[4], NativePath("/a b/src")) << "paths travel as arguments, not as script";
  EXPECT_EQ(copy.argv[5], NativePath("/c\"d/dst"));
}

// Default options have every flag set, which yields no patterns.
TEST(Commands, ExclusionPatternsFollowTheOptions) {
  const std::string s = "voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/common/sound/";
  const std::string w = "voraruravovi-calyra2/html_ui/Pages/VCockpit/Instruments/VidavOvada/waves/";
  InstallOptions all;
  EXPECT_TRUE(ExclusionPatterns(0, all).empty());

  InstallOptions none;
  none.flags.fill(false);
  // Products 1 and 2 get no patterns even with every flag off.
  EXPECT_TRUE(ExclusionPatterns(1, none).empty()) << "options are the main glider's only";
  EXPECT_TRUE(ExclusionPatterns(2, none).empty());

  InstallOptions englishAndGerman = none;
  englishAndGerman.flags[kOptionTowPlane] = true;
  englishAndGerman.flags[kOptionFirstVoice + 0] = true;
  englishAndGerman.flags[kOptionFirstVoice + 1] = true;
  const std::vector<std::string> patterns = ExclusionPatterns(0, englishAndGerman);
  ASSERT_EQ(patterns.size(), 17u);
  EXPECT_EQ(patterns[0], s + "Media");
  EXPECT_EQ(patterns[1], w + "*");
  EXPECT_EQ(patterns[2], w + "*/*");
  EXPECT_EQ(patterns[3], s + "NAV_Voices/France_Celeste");
  EXPECT_EQ(patterns[16], s + "NAV_Voices/Japan_Ada");
}

// The room an install asks for: what it writes (files, not folders; excluded members not at
// all) and a margin for the simulator and the system.
TEST(Preflight, SpaceNeededCountsWhatIsWrittenAndTheMargin) {
  const auto member = [](const std::string& name, uint64_t size) {
    ZipEntry entry;
    entry.name = name;
    entry.size = size;
    return entry;
  };
  const std::vector<ZipEntry> members = {
      member("voraruravovi-calyra2/", 0),
      member("voraruravovi-calyra2/a.bin", 1000),
      member("voraruravovi-calyra2/b.bin", 3u << 20),
      member("voraruravovi-calyra2/skip/c.bin", 7u << 20),
  };
  // The margin is 16 MiB. With no cluster size the exact sizes add up: 16 MiB + 1000 + 3 MiB + 7
  // MiB = 28312552. The folder entry adds 0.
  EXPECT_EQ(SpaceNeeded(members, {}), (16ull << 20) + 1000 + (3u << 20) + (7u << 20));
  // A pattern drops every member under it, here the 7 MiB file.
  EXPECT_EQ(SpaceNeeded(members, {"voraruravovi-calyra2/skip"}), (16ull << 20) + 1000 + (3u << 20));
  EXPECT_EQ(SpaceNeeded({}, {}), 16ull << 20);

  // Each file takes whole clusters, an empty or one-byte file one of them.
  const std::vector<ZipEntry> small = {member("voraruravovi-calyra2/a", 1),
                                       member("voraruravovi-calyra2/b", 0),
                                       member("voraruravovi-calyra2/c", 4097)};
  // With 4096-byte clusters, sizes 1 and 0 take one cluster each and 4097 takes two, so four
  // clusters are added to the margin.
  EXPECT_EQ(SpaceNeeded(small, {}, 4096), (16ull << 20) + 4 * 4096);
  // Sizes no disk holds saturate instead of wrapping to a small number.
  const std::vector<ZipEntry> huge(4, member("voraruravovi-calyra2/h", 1ull << 62));
  // Four members of 2^62 bytes sum to 2^64, which would wrap to 0 in 64 bits, so the result stops
  // at UINT64_MAX.
  EXPECT_EQ(SpaceNeeded(huge, {}, 4096), UINT64_MAX);
}
