/*
 * Tests the text edits that add and remove custom media tracks. These are a marked block of Sound
 * entries in the sound XML, a genre and a track count in the watch script, and file entries in the
 * layout manifest. Each *Text function edits a string. The file forms read a file, convert from CR
 * LF, edit, and write it back in CR LF, leaving it unchanged when the edit fails. Layout edits
 * lower-case paths, sort keys and write pretty CR LF JSON. They rewrite only a manifest whose
 * "content" is an array of objects.
 */
#include "media/package_files.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

using namespace core;
using namespace media;

using namespace testing_support;

namespace {

const char* const kSoundXml =
    "<SoundInfo>\n  <SimVarSounds>\n    <Sound LocalVar=\"VARIO\"/>\n  </SimVarSounds>\n"
    "</SoundInfo>\n";

// The exact entry expected for track nn. The number appears in the file name, the LocalVar and the
// volume curve.
std::string Entry(const std::string& nn, const std::string& slug) {
  return "  <Sound WwiseEvent=\"STALL_WARNING\" WwiseData=\"false\" "
         "FileName=\"media/Custom_Media/Genre_Custom_Media_Track_" +
         nn + "_Title_" + slug +
         "\" ContinuousStopDelay=\"1\" FadeOutTime=\".1\" Continuous=\"False\" ViewPoint=\"Both\" "
         "LocalVar=\"Custom_Media_" +
         nn +
         "\" Units=\"NUMBER\" Panning=\"3000\">\n"
         "    <VolumeCurve LocalVar=\"Custom_Media_" +
         nn +
         "\">\n"
         "      <Point SimValue=\"0\" Output=\"0\"/>\n"
         "      <Point SimValue=\"100\" Output=\"100\"/>\n"
         "    </VolumeCurve>\n  </Sound>\n";
}

// A script that already lists the custom genre, with a trackCounts object whose last member has no
// trailing comma.
const char* const kScript =
    "this.genres = [\"Ambient\",\"Custom_Media\"];\n"
    "    trackCounts: {\n      Ambient: 2,\n      Classic: 1\n    },\n";

}  // namespace

TEST(SoundXml, BlockGoesBeforeTheLastAnchorAndIsReplacedWhole) {
  std::string text = kSoundXml;
  // The block goes right before the anchor, after the two spaces that indent it, and starts with
  // its own newline. Tracks are numbered from 01 in list order.
  ASSERT_TRUE(PatchSoundXmlText(&text, {"my-song", "track"}));
  const std::string block = "\n<!-- CUSTOM_MEDIA_BEGIN -->\n" + Entry("01", "my-song") +
                            Entry("02", "track") + "<!-- CUSTOM_MEDIA_END -->\n";
  EXPECT_EQ(text, "<SoundInfo>\n  <SimVarSounds>\n    <Sound LocalVar=\"VARIO\"/>\n  " + block +
                      "</SimVarSounds>\n</SoundInfo>\n");

  // Again with the same tracks: one block, two more line breaks in front of it.
  std::string again = text;
  ASSERT_TRUE(PatchSoundXmlText(&again, {"my-song", "track"}));
  EXPECT_EQ(again, "<SoundInfo>\n  <SimVarSounds>\n    <Sound LocalVar=\"VARIO\"/>\n  \n\n" +
                       block + "</SimVarSounds>\n</SoundInfo>\n");

  // Removal cuts from the begin marker through the end marker only. The newline before the block
  // and the one after it stay, which is why each repeat leaves two more line breaks.
  EXPECT_EQ(RemoveSoundBlockText(text),
            "<SoundInfo>\n  <SimVarSounds>\n    <Sound "
            "LocalVar=\"VARIO\"/>\n  \n\n</SimVarSounds>\n</SoundInfo>\n");

  std::string empty = kSoundXml;
  ASSERT_TRUE(PatchSoundXmlText(&empty, {}));
  EXPECT_NE(empty.find("\n<!-- CUSTOM_MEDIA_BEGIN -->\n<!-- CUSTOM_MEDIA_END -->\n</SimVarSounds>"),
            std::string::npos);

  // Twelve tracks number 01 to 12, still two digits.
  std::vector<std::string> twelve(12, "s");
  std::string many = kSoundXml;
  ASSERT_TRUE(PatchSoundXmlText(&many, twelve));
  EXPECT_NE(many.find("Genre_Custom_Media_Track_12_Title_s\""), std::string::npos);
  EXPECT_NE(many.find("LocalVar=\"Custom_Media_12\""), std::string::npos);
}

TEST(SoundXml, OddMarkersAndAnchors) {
  std::string twoAnchors = "a</SimVarSounds>b</SimVarSounds>";
  ASSERT_TRUE(PatchSoundXmlText(&twoAnchors, {}));
  // The block goes before the last anchor: right after "b" comes its leading newline, then the
  // marker.
  EXPECT_EQ(twoAnchors.find("<!-- CUSTOM"), twoAnchors.find("b") + 2);

  std::string onlyBegin = "<!-- CUSTOM_MEDIA_BEGIN -->\n</SimVarSounds>";
  ASSERT_TRUE(PatchSoundXmlText(&onlyBegin, {}));
  // A begin marker without an end frames no block, so nothing is removed and a second begin is
  // written.
  EXPECT_EQ(onlyBegin.find("BEGIN", onlyBegin.find("BEGIN") + 1) != std::string::npos, true)
      << "nothing removed, a second block added";

  const std::string reversed = "x<!-- CUSTOM_MEDIA_END -->keep<!-- CUSTOM_MEDIA_BEGIN -->y";
  EXPECT_EQ(RemoveSoundBlockText(reversed), reversed) << "an end before the begin frames nothing";

  std::string noAnchor = "<SoundInfo/>";
  // With no anchor the patch fails and the text is left exactly as it was.
  EXPECT_FALSE(PatchSoundXmlText(&noAnchor, {"a"}));
  EXPECT_EQ(noAnchor, "<SoundInfo/>");
}

TEST(SoundXml, FilesKeepCrLfAndFailuresLeaveThemAlone) {
  TempDir dir;
  // The file starts in CR LF. The patch converts from text mode and back, so added lines get CR LF
  // too and no CR is doubled.
  const std::string path = dir.WriteFile("sound.xml", ToTextMode(kSoundXml));
  ASSERT_TRUE(PatchSoundXml(path, {"a"}));
  const std::string bytes = ReadBytes(path);
  // The first LF directly follows the first CR.
  EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1);
  EXPECT_EQ(bytes.find("\r\r"), std::string::npos);
  EXPECT_EQ(FromTextMode(bytes).find('\r'), std::string::npos) << "every line ends in CR LF";
  ASSERT_TRUE(RemoveSoundXmlBlock(path));
  EXPECT_EQ(FromTextMode(ReadBytes(path)),
            "<SoundInfo>\n  <SimVarSounds>\n    <Sound LocalVar=\"VARIO\"/>\n  \n\n"
            "</SimVarSounds>\n</SoundInfo>\n");
  const std::string plain = dir.WriteFile("plain.xml", "no markers\r\n");
  // A file without markers counts as done and is not rewritten.
  EXPECT_TRUE(RemoveSoundXmlBlock(plain));
  EXPECT_EQ(ReadBytes(plain), "no markers\r\n");
  const std::string noAnchor = dir.WriteFile("x.xml", "<x/>\r\n");
  EXPECT_FALSE(PatchSoundXml(noAnchor, {"a"}));
  EXPECT_EQ(ReadBytes(noAnchor), "<x/>\r\n");
  EXPECT_FALSE(PatchSoundXml(dir.Join("missing.xml"), {}));
  EXPECT_FALSE(RemoveSoundXmlBlock(dir.Join("missing.xml")));
}

TEST(WatchScript, CountMemberIsReplacedAndUndoneExactly) {
  std::string text = kScript;
  // The member is inserted just before the closing brace as its own comma line plus the count
  // line. The previous member therefore needs no trailing comma, and the genre already listed is
  // not added again.
  ASSERT_TRUE(PatchTrackCountsText(&text, 3));
  EXPECT_EQ(text,
            "this.genres = [\"Ambient\",\"Custom_Media\"];\n    trackCounts: {\n      Ambient: "
            "2,\n      Classic: 1\n    ,\n      Custom_Media: 3\n    },\n");
  ASSERT_TRUE(PatchTrackCountsText(&text, 5));
  EXPECT_EQ(text,
            "this.genres = [\"Ambient\",\"Custom_Media\"];\n    trackCounts: {\n      Ambient: "
            "2,\n      Classic: 1\n    ,\n      Custom_Media: 5\n    },\n");

  // Two count lines (hand edited): both go before the new member.
  std::string twice = "trackCounts: {\n  Custom_Media: 1,\n  Custom_Media: 2\n}";
  ASSERT_TRUE(PatchTrackCountsText(&twice, 7));
  EXPECT_EQ(twice, "trackCounts: {\n,\n      Custom_Media: 7\n    }");

  // A brace on a member's line: only the count line goes next time.
  std::string sameLine = "trackCounts: { A: 1 }\n";
  ASSERT_TRUE(PatchTrackCountsText(&sameLine, 1));
  ASSERT_TRUE(PatchTrackCountsText(&sameLine, 2));
  EXPECT_EQ(sameLine, "trackCounts: { A: 1 ,\n    ,\n      Custom_Media: 2\n    }\n");

  std::string none = "const x = {};";
  // A text without a trackCounts object fails and stays as it was.
  EXPECT_FALSE(PatchTrackCountsText(&none, 1));
  EXPECT_EQ(none, "const x = {};");
}

TEST(WatchScript, RemovingTheCustomGenre) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The genre is removed from either end of the array, including when it is the only entry. Only
  // the count line goes, and the comma line added with it stays.
  const Case cases[] = {
      {"g = [\"A\",\"Custom_Media\"];", "g = [\"A\"];"},
      {"g = [\"Custom_Media\",\"A\"];", "g = [\"A\"];"},
      {"g = [\"Custom_Media\"];", "g = [];"},
      {"x\n    ,\n      Custom_Media: 3\n    }\nend", "x\n    ,\n    }\nend"},
      {"nothing here", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveWatchScriptMediaText(c.before), c.after) << c.before;

  TempDir dir;
  const std::string path = dir.WriteFile("ViridIzuvo.de", "plain\r\n");
  // Removal succeeds when there is nothing to remove, and the bytes are kept as they are.
  EXPECT_TRUE(RemoveWatchScriptMedia(path));
  EXPECT_EQ(ReadBytes(path), "plain\r\n");
  // Without a trackCounts object the file patch fails and writes nothing.
  EXPECT_FALSE(PatchTrackCounts(path, 2)) << "no trackCounts object";
  EXPECT_EQ(ReadBytes(path), "plain\r\n");
}

TEST(Layout, EditsKeepOrderCaseAndShape) {
  TempDir dir;
  // The content array is kept in path order. The trailing text after the object is dropped on the
  // rewrite.
  const std::string manifest = dir.WriteFile("layout.json", R"({"content": [
    {"path": "a.txt", "size": 1, "date": 5},
    {"path": "SimObjects\\Airplanes\\Calyra2\\common\\sound\\Media\\Custom_Media\\old.wav", "size": 9, "date": 9},
    {"path": "simobjects/airplanes/calyra2/common/sound/sound.xml", "size": 10, "date": 1, "extra": true},
    {"path": "z.txt", "size": 2, "date": 6}], "other": 1} trailing)");
  // Prefixes are matched ignoring case and slash kind, so this lower-case, forward-slash prefix
  // removes the backslash entry.
  LayoutRemovePrefix(manifest, "simobjects/airplanes/calyra2/common/sound/media/custom_media/");
  // The new path is stored lower-cased and placed in path order, not at the end. 5000000000 needs
  // more than 32 bits, and the date is above 2^53, so both must stay exact integers rather than
  // doubles.
  LayoutUpsertFile(manifest, "SimObjects/Airplanes/NEW.wav", 5000000000ull, 133500000000000000ull);
  // An existing path in another case is updated in place: new size and date, its stored case and
  // its "extra" key kept.
  LayoutUpsertFile(manifest, "SIMOBJECTS/airplanes/calyra2/common/sound/sound.xml", 11, 2);
  // Setting the size of a path that is not listed adds no entry.
  LayoutSetSize(manifest, "not/there.txt", 3);
  EXPECT_EQ(
      ReadBytes(manifest),
      "{\r\n  \"content\": [\r\n    {\r\n      \"date\": 5,\r\n      \"path\": \"a.txt\",\r\n"
      "      \"size\": 1\r\n    },\r\n    {\r\n      \"date\": 2,\r\n      \"extra\": true,\r\n"
      "      \"path\": \"simobjects/airplanes/calyra2/common/sound/sound.xml\",\r\n"
      "      \"size\": 11\r\n    },\r\n    {\r\n      \"date\": 133500000000000000,\r\n"
      "      \"path\": \"simobjects/airplanes/new.wav\",\r\n      \"size\": 5000000000\r\n"
      "    },\r\n    {\r\n      \"date\": 6,\r\n      \"path\": \"z.txt\",\r\n"
      "      \"size\": 2\r\n    }\r\n  ],\r\n  \"other\": 1\r\n}");

  const std::string emptyContent = dir.WriteFile("empty.json", "{\"content\": []}");
  LayoutUpsertFile(emptyContent, "A/B.wav", 1, 2);
  EXPECT_EQ(
      ReadBytes(emptyContent),
      "{\r\n  \"content\": [\r\n    {\r\n      \"date\": 2,\r\n      \"path\": \"a/b.wav\",\r\n"
      "      \"size\": 1\r\n    }\r\n  ]\r\n}");

  // Text that is not JSON, a top-level array, a non-array content, an object with no content, and
  // content holding a non-object are all written back byte for byte.
  for (const char* shape : {"not json", "[1, 2]", "{\"content\": 3}", "{\"x\": []}",
                            "{\"content\": [1, {\"path\": \"a\"}]}"}) {
    const std::string path = dir.WriteFile("odd.json", shape);
    LayoutRemovePrefix(path, "a");
    LayoutUpsertFile(path, "a", 1, 1);
    LayoutSetSize(path, "a", 1);
    EXPECT_EQ(ReadBytes(path), shape) << "a manifest of another shape is not rewritten";
  }
}

TEST(TrackNumbers, TwoDigitsAtLeastNeverCut) {
  // Numbers are padded to two digits, and longer ones are never cut.
  EXPECT_EQ(TrackNumber(1), "01");
  EXPECT_EQ(TrackNumber(99), "99");
  EXPECT_EQ(TrackNumber(100), "100");
  EXPECT_EQ(TrackNumber(1000), "1000");
  EXPECT_EQ(TrackNumber(12345), "12345");
}
