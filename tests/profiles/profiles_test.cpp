/*
 * Tests for profile slots and for finding a simulator install under Proton. The ProfilesTest
 * fixture points LOCALAPPDATA at a temporary folder and plants raw Profile_Pn.dat files in the
 * folder the profile code is expected to read. The profile API then lists, imports, exports and
 * deletes those slots. Number formatting and scanning are checked under a decimal-comma locale. A
 * seeded round trip checks that export followed by import keeps a profile. A faked Steam library
 * layout checks that detection finds the 2024 prefix and reads its tablet profiles.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <random>

#include "core/community.h"
#include "core/state.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "profiles/numbers.h"
#include "profiles/slots.h"
#include "support/temp_dir.h"

using namespace core;
using namespace profiles;

using namespace testing_support;

namespace {

class ProfilesTest : public ::testing::Test {
 protected:
  // The LOCALAPPDATA folder name has a space and a non-ASCII UTF-8 character, so every slot path
  // must survive UTF-8 to native conversion. TearDown puts the variable back for later tests.
  void SetUp() override { env_.Set("LOCALAPPDATA", dir_.Join("Local \xC3\xA9")); }
  void TearDown() override { env_.Restore(); }
  // This path is relative to dir_ and must begin with the same folder name that SetUp gives
  // LOCALAPPDATA, or PutSlot writes where the profile code never looks.
  std::string Folder() {
    return "Local \xC3\xA9/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalState/WASM/MSFS2024/"
           "voraruravovi-calyra2/work/";
  }
  // Writes bytes directly, bypassing the profile code, so a test can plant malformed or unusual
  // slot files.
  void PutSlot(int slot, const std::string& content) {
    dir_.WriteFile(Folder() + "Profile_P" + std::to_string(slot) + ".dat", content);
  }
  // Reads through ProfileSlotPath, so a match also proves that import wrote to the path the
  // library reports.
  std::string Slot(int slot) { return ReadBytes(platform::NativePath(ProfileSlotPath(slot))); }
  // Empties every slot from 1 to kProfileSlots. Import always takes the first free slot, so cases
  // that expect P1 need this first.
  void ClearSlots() {
    for (int slot = 1; slot <= kProfileSlots; ++slot) platform::DeleteFileAt(ProfileSlotPath(slot));
  }

  TempDir dir_;
  EnvOverrides env_;
};

// Builds the smallest accepted package text. Extra members are spliced in verbatim, for example
// Package("\"name\": \"A\"") gives {"format": "orvane-calyra2-profile", "name": "A"}.
std::string Package(const std::string& members) {
  return "{\"format\": \"orvane-calyra2-profile\"" + (members.empty() ? "" : ", " + members) + "}";
}

// Gives the exact bytes an import is expected to write: header, VERSION 3 and NAME lines, the body
// lines, then END, all ending in CR LF.
std::string SlotFile(const std::string& name, const std::string& body = "") {
  return "# Calyra2 Profile v3\r\nVERSION 3\r\nNAME " + name + "\r\n" + body + "END\r\n";
}

}  // namespace

// If neither comma locale is installed, the test still runs in the current locale, just without
// proving locale independence.
TEST(ProfileNumbers, PrintfAndScanfFormsWhateverTheLocale) {
  // A decimal comma in the process locale must not reach the files.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                     std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
  struct Formatted {
    double value;
    const char* text;
  };
  const Formatted formatted[] = {
      {12.5, "12.5"},    {100, "100"}, {0.25, "0.25"}, {1234567.5, "1.23457e+06"},
      {1e-05, "1e-05"},  {0, "0"},     {-3, "-3"},     {123456, "123456"},
      {0.0001, "0.0001"}};
  // FormatG is checked against %g behaviour with six significant digits, for example 1234567.5
  // becomes 1.23457e+06 and 1e-05 keeps its exponent form.
  for (const Formatted& f : formatted) EXPECT_EQ(FormatG(f.value), f.text) << f.value;

  struct Scanned {
    const char* text;
    bool ok;
    double value;
    const char* rest;
  };
  // ScanDouble skips leading spaces, accepts a sign, hex floats (-0x1p3 is -8) and a bare ".5",
  // and leaves the view just past the number. An underflow such as 1e-400 still succeeds with 0.
  // For failing rows only the result is checked.
  const Scanned scanned[] = {
      {"  12.5 7", true, 12.5, " 7"}, {"+3x", true, 3, "x"}, {"-0x1p3", true, -8, ""},
      {"1e5", true, 1e5, ""},         {".5", true, 0.5, ""}, {"abc", false, 0, "abc"},
      {"-", false, 0, "-"},           {"", false, 0, ""},    {"1e-400", true, 0, ""},
  };
  for (const Scanned& s : scanned) {
    std::string_view text = s.text;
    double value = 0;
    EXPECT_EQ(ScanDouble(&text, &value), s.ok) << s.text;
    if (s.ok) {
      EXPECT_EQ(value, s.value) << s.text;
      EXPECT_EQ(text, s.rest) << s.text;
    }
  }
  // LeadingInt reads like atoi: leading space, sign and digits, stopping at the first other
  // character, and 0 when no digits start the text.
  EXPECT_EQ(LeadingInt(" -12ab"), -12);
  EXPECT_EQ(LeadingInt("x"), 0);
  // Puts the C locale back only if a comma locale was actually set, so later tests format numbers
  // as usual.
  if (comma) std::setlocale(LC_ALL, "C");
}

// The reading rules shown here: the first NAME line wins, and trailing spaces and CRs are trimmed
// ("Trailing  \r \r\r" gives "Trailing"). "[del]" counts as no name. NAME must be followed by a
// space ("NAMEless" is skipped). Only that one space is removed, so "NAME  spaced out" lists as "
// spaced out". Bare LF lines are read too.
TEST_F(ProfilesTest, SlotListShowsNamesByTheReadingRules) {
  // With no profile folder at all, the list still has every slot, each with an empty name.
  EXPECT_EQ(ProfileListEntries()[0], "Profile1:") << "no folder at all";
  PutSlot(2, SlotFile("Ridge run"));
  PutSlot(3, "NAME Trailing  \r \r\r\nNAME Second\r\n");
  PutSlot(5, SlotFile("[del]"));
  PutSlot(6, "VERSION 3\r\nEND\r\n");
  PutSlot(7, "NAMEless\nNAME  spaced out\n");
  const std::array<std::string, kProfileSlots> want = {
      "Profile1:", "Profile2: Ridge run", "Profile3: Trailing",    "Profile4:",
      "Profile5:", "Profile6:",           "Profile7:  spaced out", "Profile8:"};
  EXPECT_EQ(ProfileListEntries(), want);
  // The slot path joins the folder and the file name with a backslash, whatever the host platform.
  EXPECT_EQ(ProfileSlotPath(3), ProfileFolderPath() + "\\Profile_P3.dat");
}

// Pages that are missing, null or [] write no PAGE lines. Keys are sorted as strings, so page_10
// comes before page_2, and "main" sorts first as page 0. A non-object page such as page_3: 7
// writes nothing, while a non-array sub-page writes an empty PAGE block. Missing x and y become 0,
// missing w and h become 10, and a non-object config becomes {}. Object configs are dumped
// compactly with sorted keys.
TEST_F(ProfilesTest, ImportWritesTheSlotFileLineByLine) {
  struct Case {
    const char* name;
    std::string package;
    std::string body;  // the lines between NAME and END
  };
  // In the last case, "page_ 7x" reads as 7 and "sub_" reads as 0, and the sorted keys put sub_
  // before sub_-2.
  const Case cases[] = {
      {"no pages", Package("\"name\": \"A\""), ""},
      {"null pages", Package("\"name\": \"A\", \"pages\": null"), ""},
      {"empty array pages", Package("\"name\": \"A\", \"pages\": []"), ""},
      {"empty sub-page", Package("\"name\": \"A\", \"pages\": {\"page_1\": {\"sub_0\": []}}"),
       "PAGE 1 0\r\nENDPAGE\r\n"},
      {"sorted keys and page 0",
       Package("\"name\": \"A\", \"pages\": {\"page_2\": {\"sub_0\": 5}, \"page_10\": "
               "{\"sub_1\": [], \"sub_0\": []}, \"main\": {\"x\": []}, \"page_3\": 7}"),
       "PAGE 0 0\r\nENDPAGE\r\nPAGE 10 0\r\nENDPAGE\r\nPAGE 10 1\r\nENDPAGE\r\n"
       "PAGE 2 0\r\nENDPAGE\r\n"},
      {"elements",
       Package("\"name\": \"A\", \"pages\": {\"page_1\": {\"sub_0\": [{\"type\": 3, \"x\": "
               "1234567.5, \"y\": 0.25, \"config\": {\"b\": 1, \"a\": [true]}}, {\"type\": 1.5, "
               "\"w\": 2, \"h\": 4, \"config\": \"text\"}]}}"),
       "PAGE 1 0\r\nELEM 3 1.23457e+06 0.25 10 10 {\"a\":[true],\"b\":1}\r\n"
       "ELEM 1.5 0 0 2 4 {}\r\nENDPAGE\r\n"},
      {"key numbers read like atoi",
       Package("\"name\": \"A\", \"pages\": {\"page_ 7x\": {\"sub_-2\": [], \"sub_\": []}}"),
       "PAGE 7 0\r\nENDPAGE\r\nPAGE 7 -2\r\nENDPAGE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearSlots();
    const ProfileResult result = ImportProfileText(c.package);
    EXPECT_TRUE(result.ok) << result.status;
    // With the slots cleared, every case lands in P1 under the given name.
    EXPECT_EQ(result.status, "Imported 'A' to slot P1. Restart flight or switch profiles in sim.");
    EXPECT_EQ(Slot(1), SlotFile("A", c.body));
  }
}

// Each rejection must leave slot 1 uncreated. Trailing text, bad JSON and any member of the wrong
// type, however deep, give the parse message. A non-object root, or a missing or wrong format,
// gives the "not valid" message.
TEST_F(ProfilesTest, ImportFailuresLeaveNoFile) {
  struct Case {
    const char* name;
    std::string package;
    const char* status;
  };
  const char* kParse = "Invalid .orvprofile file (JSON parse error).";
  const Case cases[] = {
      {"text after the object", Package("") + " x", kParse},
      {"not JSON", "format: orvane", kParse},
      {"root array", "[" + Package("") + "]", "Not a valid .orvprofile file."},
      {"no format", "{\"name\": \"A\"}", "Not a valid .orvprofile file."},
      {"other format", "{\"format\": \"other\"}", "Not a valid .orvprofile file."},
      {"format a number", "{\"format\": 1}", "Not a valid .orvprofile file."},
      {"name a number", Package("\"name\": 5"), kParse},
      {"pages a string", Package("\"pages\": \"x\""), kParse},
      {"pages a non-empty array", Package("\"pages\": [1]"), kParse},
      {"element not an object", Package("\"pages\": {\"page_1\": {\"sub_0\": [3]}}"), kParse},
      {"deep wrong type",
       Package("\"pages\": {\"page_1\": {\"sub_0\": [{}]}, \"page_2\": {\"sub_0\": [{\"x\": "
               "\"1\"}]}}"),
       kParse},
      {"null number", Package("\"pages\": {\"page_1\": {\"sub_0\": [{\"h\": null}]}}"), kParse},
      // 20000 levels of "config" in 40 KB: refused before the printer could recurse on it.
      {"deeply nested config",
       Package("\"pages\": {\"page_1\": {\"sub_0\": [{\"type\": 1, \"x\": 0, \"y\": 0, \"w\": 1, "
               "\"h\": 1, \"config\": " +
               std::string(20000, '[') + std::string(20000, ']') + "}]}}"),
       kParse},
      {"larger than a profile can be", Package("\"pad\": \"" + std::string(9u << 20, 'x') + "\""),
       kParse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileResult result = ImportProfileText(c.package);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(platform::PathExists(ProfileSlotPath(1)));
  }
  // ImportProfilePackage reads from a file path; a path that does not exist fails before any
  // parsing.
  const std::string missing = dir_.Join("missing.orvprofile");
  EXPECT_EQ(ImportProfilePackage(missing).status, "Failed to open .orvprofile file.");
}

// Slot 7 has no NAME line but still counts as occupied because its file exists. That leaves P3 and
// P8 free. A taken name gets the next free " N" suffix: "Ridge run" becomes "Ridge run 4" after 2
// and 3. "Ridge run 2" also becomes "Ridge run 5", numbered on the "Ridge run" base.
TEST_F(ProfilesTest, ImportChoosesFirstFreeSlotAndAUniqueName) {
  PutSlot(1, SlotFile("Ridge run"));
  PutSlot(2, SlotFile("Ridge run 2"));
  PutSlot(4, SlotFile("Ridge run 3"));
  PutSlot(5, SlotFile("2024"));
  PutSlot(6, SlotFile("Imported"));
  PutSlot(7, "no name line\r\n");
  struct Case {
    const char* package;
    const char* status;
  };
  const Case cases[] = {
      {"\"name\": \"Ridge run\"", "Imported 'Ridge run 4' to slot P3."},
      {"\"name\": \"Ridge run 2\"", "Imported 'Ridge run 5' to slot P8."},
  };
  for (const Case& c : cases) {
    const ProfileResult result = ImportProfileText(Package(c.package));
    EXPECT_EQ(result.status, std::string(c.status) + " Restart flight or switch profiles in sim.");
  }
  EXPECT_EQ(ImportProfileText(Package("")).status,
            "All 8 profile slots are full. Remove one first.");
  // A package whose pages would fail to parse still reports full slots, which shows the slot check
  // comes first.
  EXPECT_EQ(ImportProfileText(Package("\"pages\": 3")).status,
            "All 8 profile slots are full. Remove one first.")
      << "the slot is chosen before the pages are read";

  // After clearing, the fills are P1 Ridge run, P2 Ridge run 2, P3 2024, P4 2024 2, P5 Imported
  // and P6 Imported 2. A bare number like 2024 is not treated as a suffix, and an unnamed package
  // is called Imported. The two-line name therefore lands in P7.
  ClearSlots();
  PutSlot(1, SlotFile("Ridge run"));
  EXPECT_EQ(ImportProfileText(Package("\"name\": \"Ridge run\"")).status.substr(0, 29),
            "Imported 'Ridge run 2' to slo");
  PutSlot(3, SlotFile("2024"));
  EXPECT_EQ(ImportProfileText(Package("\"name\": \"2024\"")).status.substr(0, 20),
            "Imported '2024 2' to");
  PutSlot(5, SlotFile("Imported"));
  EXPECT_EQ(ImportProfileText(Package("")).status.substr(0, 24), "Imported 'Imported 2' to");
  EXPECT_TRUE(ImportProfileText(Package("\"name\": \"Two\\r\\nlines\"")).ok);
  EXPECT_EQ(Slot(7), SlotFile("Two  lines")) << "a line break can't split the NAME line";
}

// The export reading rules, as the expected JSON shows: an ELEM line before any PAGE is dropped.
// Numbers scan like ScanDouble (0x10 is 16, 1e3 is 1000), and missing numbers become 0. Unparsable
// config text gives {}. A sub-page with no elements is left out. A repeated PAGE header starts
// that sub-page again, and END without ENDPAGE still keeps the open sub-page. The fixed members
// are device, orientation, version and an empty exported.
TEST_F(ProfilesTest, ExportBuildsThePackageFromTheSlotText) {
  const Json package = ProfilePackageFromSlotText(
      "# Calyra2 Profile v3\nVERSION 3\nNAME Ridge \xC3\xA9 \r\n"
      "ELEM 9 9 9 9 9 {}\n"  // before any PAGE: dropped
      "PAGE 1 0\nELEM 1 2 3 4 5 {}\nELEM 1.5 -2 1e3 0x10 7   {\"b\":1,\"a\":2}\nENDPAGE\n"
      "PAGE 1 1\nELEM 4 5 6\nELEM 1 1 1 1 1 not json\nENDPAGE\n"
      "PAGE 2 0\nENDPAGE\n"
      "PAGE 3 3\nELEM 1 1 1 1 1 {}\nPAGE 3 3\nELEM 2 2 2 2 2 [1,2]\nEND\n",
      4);
  const Json want = Json::parse(R"({
    "device": "Calyra2-KRV-41-2", "exported": "", "format": "orvane-calyra2-profile",
    "name": "Ridge \u00e9", "orientation": "Landscape", "sourceProfileIndex": 4, "version": 1,
    "pages": {
      "page_1": {
        "sub_0": [{"h": 5.0, "type": 1.0, "w": 4.0, "x": 2.0, "y": 3.0},
                  {"config": {"a": 2, "b": 1}, "h": 7.0, "type": 1.5, "w": 16.0, "x": -2.0,
                   "y": 1000.0}],
        "sub_1": [{"h": 0.0, "type": 4.0, "w": 0.0, "x": 5.0, "y": 6.0},
                  {"config": {}, "h": 1.0, "type": 1.0, "w": 1.0, "x": 1.0, "y": 1.0}]},
      "page_3": {"sub_3": [{"config": [1, 2], "h": 2.0, "type": 2.0, "w": 2.0, "x": 2.0,
                            "y": 2.0}]}}})");
  EXPECT_EQ(package, want) << package.dump(2);

  // No NAME line: "Profile n"; the file as written, CR LF and no final newline.
  const Json unnamed = ProfilePackageFromSlotText("VERSION 3\nEND\n", 6);
  EXPECT_EQ(unnamed["name"], "Profile 6");
  EXPECT_EQ(ProposedExportFileName(unnamed), "Profile 6.orvprofile");
  const std::string out = dir_.Join("out.orvprofile");
  ASSERT_TRUE(WriteProfilePackage(out, unnamed));
  // The written file uses CR LF line ends, two-space indentation and sorted keys, with no newline
  // after the closing brace.
  EXPECT_EQ(ReadBytes(out),
            "{\r\n  \"device\": \"Calyra2-KRV-41-2\",\r\n  \"exported\": \"\",\r\n  \"format\": "
            "\"orvane-calyra2-profile\",\r\n  \"name\": \"Profile 6\",\r\n  \"orientation\": "
            "\"Landscape\",\r\n  \"pages\": {},\r\n  \"sourceProfileIndex\": 6,\r\n  "
            "\"version\": 1\r\n}");

  // Names and configurations that are not UTF-8 are repaired, never fatal.
  const Json bad =
      ProfilePackageFromSlotText("NAME a\xFF/b:c\nPAGE 1 0\nELEM 1 1 1 1 1 {\"k\":\"\xFE\"}\n", 1);
  EXPECT_EQ(bad["name"], "a\xEF\xBF\xBD/b:c");
  EXPECT_EQ(bad["pages"]["page_1"]["sub_0"][0]["config"]["k"], "\xEF\xBF\xBD");
  EXPECT_EQ(ProposedExportFileName(bad), "a\xEF\xBF\xBD_b_c.orvprofile");

  // Long names are cut at 259 UTF-16 units, the same on every platform, and never inside a
  // character: U+1F600 takes two units.
  struct Case {
    std::string name;
    std::string want;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The 259-unit cut applies to the whole file name, extension included, so these long names lose
  // ".orvprofile". 257 a's plus the two-unit emoji is exactly 259 units and is kept. 258 a's plus
  // the emoji would be 260, so the emoji is dropped whole. 100 + 2 + 157 also makes 259.
  const Case cuts[] = {
      {std::string(300, 'a'), std::string(259, 'a')},
      {std::string(257, 'a') + emoji, std::string(257, 'a') + emoji},
      {std::string(258, 'a') + emoji, std::string(258, 'a')},
      {std::string(100, 'a') + emoji + std::string(200, 'b'),
       std::string(100, 'a') + emoji + std::string(157, 'b')},
  };
  for (const Case& c : cuts) {
    Json named = unnamed;
    named["name"] = c.name;
    EXPECT_EQ(ProposedExportFileName(named), c.want) << c.name.size();
  }
  // A package repaired from bad bytes must still be writable.
  EXPECT_TRUE(WriteProfilePackage(out, bad));
}

// An empty slot gives no package and a status. Deleting returns false once the file is gone, and
// the other slots keep their numbers.
TEST_F(ProfilesTest, ExportAndDeleteOfSlots) {
  std::string status;
  EXPECT_FALSE(ProfilePackageForSlot(2, &status));
  EXPECT_EQ(status, "That profile slot is empty.");
  PutSlot(2, SlotFile("Ridge run", "PAGE 1 0\r\nELEM 1 2 3 4 5 {}\r\nENDPAGE\r\n"));
  const std::optional<Json> package = ProfilePackageForSlot(2, &status);
  ASSERT_TRUE(package);
  EXPECT_EQ((*package)["name"], "Ridge run");
  EXPECT_EQ((*package)["sourceProfileIndex"], 2);

  PutSlot(5, SlotFile("Five"));
  EXPECT_TRUE(DeleteProfileSlot(2));
  EXPECT_FALSE(DeleteProfileSlot(2));
  EXPECT_EQ(ProfileListEntries()[1], "Profile2:");
  EXPECT_EQ(ProfileListEntries()[4], "Profile5: Five") << "later slots stay where they are";
}

TEST_F(ProfilesTest, ExportThenImportReproducesTheProfile) {
  // The fixed seed makes every run produce the same profiles.
  std::mt19937 random(20261212);
  std::uniform_real_distribution<double> number(-5000, 5000);
  for (int round = 0; round < 20; ++round) {
    ClearSlots();
    Json pages = Json::object();
    for (int p = 0; p < 3; ++p) {
      Json page = Json::object();
      for (int s = 0; s < 3; ++s) {
        Json elements = Json::array();
        for (int e = 0; e < static_cast<int>(random() % 4); ++e) {
          Json element = {{"type", static_cast<int>(random() % 20)},
                          {"x", number(random)},
                          {"y", number(random) / 1000},
                          {"w", 1e7 + number(random)},
                          {"h", static_cast<int>(random() % 300)}};
          if (random() % 2) element["config"] = {{"z", e}, {"label", "\xC3\xA9 \"q\""}};
          elements.push_back(element);
        }
        page["sub_" + std::to_string(s)] = elements;
      }
      pages["page_" + std::to_string(p + 1)] = page;
    }
    Json original = {{"format", "orvane-calyra2-profile"}, {"name", "Round"}, {"pages", pages}};
    ASSERT_TRUE(ImportProfileText(original.dump()).ok);
    std::string status;
    const std::optional<Json> exported = ProfilePackageForSlot(1, &status);
    ASSERT_TRUE(exported);
    // Slot 1 still holds "Round", so the re-import goes to slot 2 as "Round 2".
    ASSERT_TRUE(ImportProfileText(exported->dump()).ok);
    // A second round trip changes nothing but the name and the slot.
    Json again = *ProfilePackageForSlot(2, &status);
    Json first = *exported;
    EXPECT_EQ(again["name"], "Round 2");
    for (Json* package : {&again, &first}) {
      package->erase("name");
      package->erase("sourceProfileIndex");
    }
    // After dropping the name and index, a second export must equal the first, so export then
    // import is a fixed point.
    EXPECT_EQ(again, first);
    // Every sub-page with elements survives with numbers to six digits.
    for (const auto& [pageKey, page] : pages.items()) {
      for (const auto& [subKey, elements] : page.items()) {
        // Empty sub-pages are skipped because export leaves them out.
        if (elements.empty()) continue;
        const Json& back = (*exported)["pages"][pageKey][subKey];
        ASSERT_EQ(back.size(), elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
          for (const char* key : {"type", "x", "y", "w", "h"}) {
            EXPECT_EQ(FormatG(back[i][key].get<double>()), FormatG(elements[i][key].get<double>()));
          }
          // An absent config is compared as null on both sides, so a config added on the way
          // through would fail here.
          EXPECT_EQ(back[i].value("config", Json()), elements[i].value("config", Json()));
        }
      }
    }
  }
}

namespace {

// A folder of the test as a Unix path: itself natively, Wine's own mapping under Wine;
// empty on Windows itself.
std::string UnixPathOf(const std::string& path) {
#ifdef _WIN32
  using Convert = char*(__cdecl*)(const wchar_t*);
  // Looks up Wine's exported converter at run time. On real Windows it is absent, the function
  // returns an empty string, and the test skips.
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return "";
  char* unixPath = convert(Utf8ToWide(path).c_str());
  if (!unixPath) return "";
  std::string out = unixPath;
  // The converted path is released with HeapFree on the process heap once it has been copied.
  HeapFree(GetProcessHeap(), 0, unixPath);
  return out;
#else
  return path;
#endif
}

}  // namespace

// A Linux user's Steam: the simulator under Proton, the 2020 edition in the first library
// and the 2024 edition in a second one. Auto finds the 2024 prefix's Community folder
// (natively, and for the Windows program under Wine through drive Z:), and the tablet
// profiles are read from that prefix.
TEST(ProtonSteam, TheSimulatorsPrefixAndItsProfilesAreFound) {
  TempDir dir;
  const std::string unixRoot = UnixPathOf(dir.path());
  if (unixRoot.empty()) GTEST_SKIP() << "Windows itself has no Proton";
  EnvOverrides env;
  // An empty Roaming folder holds no Windows simulator config, so only the Steam prefixes can be
  // found.
  env.Set("APPDATA", dir.MakeDir("Roaming"));  // no Windows install of the simulator
  env.Set("LOCALAPPDATA", dir.MakeDir("Local"));
  // HOME is the Unix root, so Steam's default library is under home/.local/share/Steam. The vdf
  // file adds a second library under games.
  env.Set("HOME", unixRoot + "/home");
  dir.WriteFile("home/.local/share/Steam/steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + unixRoot +
                    "/home/.local/share/Steam\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + unixRoot +
                    "/games\"\n\t}\n}\n");
  const std::string roaming = "/pfx/drive_c/users/steamuser/AppData/Roaming/";
  dir.WriteFile("home/.local/share/Steam/steamapps/compatdata/1250410" + roaming +
                    "Microsoft Flight Simulator/UserCfg.opt",
                "InstalledPackagesPath \"C:\\MSFS2020\"\r\n");
  dir.MakeDir(
      "home/.local/share/Steam/steamapps/compatdata/1250410/pfx/drive_c/MSFS2020/Community");
  // Only the InstalledPackagesPath line counts; the NextBoot line is ignored. Its C: path is
  // resolved inside the prefix's drive_c, which gives the Community folder made below.
  dir.WriteFile("games/steamapps/compatdata/2537590" + roaming +
                    "Microsoft Flight Simulator 2024/UserCfg.opt",
                "InstalledPackagesPathNextBoot \"C:\\Next\"\r\nInstalledPackagesPath "
                "\"C:\\MSFS2024\\Packages\"\r\n");
  dir.MakeDir("games/steamapps/compatdata/2537590/pfx/drive_c/MSFS2024/Packages/Community");

  const std::string found = DetectCommunityFolder();
  // HostPath turns the Unix path into the form this build uses, such as drive Z: for the Windows
  // program under Wine.
  EXPECT_EQ(found, platform::HostPath(unixRoot +
                                      "/games/steamapps/compatdata/2537590/pfx/drive_c/MSFS2024/"
                                      "Packages/Community"));
  EXPECT_EQ(ProtonEditionOf(found), "Microsoft Flight Simulator 2024");
  EXPECT_TRUE(platform::IsDirectory(found)) << "a path the program can use";

  // With the community folder set inside the prefix, the profile list is expected to read the
  // prefix's AppData/Local instead of LOCALAPPDATA.
  gState.community = found;
  dir.WriteFile(
      "games/steamapps/compatdata/2537590/pfx/drive_c/users/steamuser/AppData/Local/"
      "Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalState/WASM/MSFS2024/"
      "voraruravovi-calyra2/work/Profile_P2.dat",
      SlotFile("Ridge run"));
  EXPECT_EQ(ProfileListEntries()[1], "Profile2: Ridge run");
  // Clears the shared installer state so later tests start from nothing.
  ResetInstallerState();
}
