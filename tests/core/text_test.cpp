/*
 * Tests the text and file helpers. Covered are UTF-8 and wide conversion with invalid input
 * replaced, and the CR LF text mode used on disk. Also covered are PlainText's cleanup of server
 * text, whole-file replacement through a temporary, and the platform file-system wrappers with the
 * FileError each failure reports. Paths are built with backslashes on every build and read back
 * with forward slashes, so the platform layer must accept both. A FileResult converts to true only
 * when its error is kOk.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/temp_dir.h"

using namespace core;

using testing_support::ListFolder;
using testing_support::ReadBytes;
using testing_support::TempDir;

TEST(Unicode, ConvertsBothWaysAndReplacesInvalidInput) {
  struct Case {
    const char* utf8;
    std::wstring wide;
    const char* back;  // what WideToUtf8 gives for `wide`
  };
  // With a 16-bit wchar_t, a character above U+FFFF becomes a surrogate pair; with a 32-bit one,
  // it is a single unit.
  const bool utf16 = sizeof(wchar_t) == 2;
  const std::wstring smiley =
      utf16 ? std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)} : std::wstring{wchar_t(0x1F600)};
  // Each invalid byte is replaced on its own. A lone bad byte gives one replacement, while a
  // truncated three-byte sequence and an overlong two-byte form each give two.
  const Case cases[] = {
      {"", L"", ""},
      {"Community", L"Community", "Community"},
      {"Z\xC3\xBCrich \xE6\x97\xA5",
       {L'Z', wchar_t(0xFC), L'r', L'i', L'c', L'h', L' ', wchar_t(0x65E5)},
       "Z\xC3\xBCrich \xE6\x97\xA5"},
      {"\xF0\x9F\x98\x80", smiley, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       {L'a', wchar_t(0xFFFD), L'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE6\x97", {wchar_t(0xFFFD), wchar_t(0xFFFD)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", {wchar_t(0xFFFD), wchar_t(0xFFFD)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.wide), c.back) << c.utf8;
  }
  // An unpaired surrogate can't be written as UTF-8.
  EXPECT_EQ(WideToUtf8(std::wstring{L'x', wchar_t(0xD800)}), "x\xEF\xBF\xBD");
  // One unit for the ASCII letter, two for the four-byte sequence and one for the two-byte
  // sequence: 4.
  EXPECT_EQ(Utf16Length("a\xF0\x9F\x98\x80\xC3\xBC"), 4u);
}

TEST(TextMode, LineFeedsBecomeCrLfOnDiskAndBack) {
  // ToTextMode puts a CR before every LF, even one already after a CR, so "\r\n" becomes "\r\r\n".
  // FromTextMode joins only CR LF pairs and leaves lone CRs alone.
  EXPECT_EQ(ToTextMode("a\nb\r\nc"), "a\r\nb\r\r\nc");
  EXPECT_EQ(FromTextMode("a\r\nb\rc\r\n\r"), "a\nb\rc\n\r");

  TempDir dir;
  // Non-ASCII folder names check that paths keep their UTF-8 through writing, reading and the test
  // helpers.
  const std::string path = dir.MakeDir("M\xC3\xA4ppchen \xD1\x84") + "\\notes.txt";
  ASSERT_TRUE(WriteTextFile(path, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(ReadBytes(dir.Join("M\xC3\xA4ppchen \xD1\x84/notes.txt")), "{\r\n  \"a\": 1\r\n}");
  std::string text;
  ASSERT_TRUE(ReadTextFile(path, &text));
  EXPECT_EQ(text, "{\n  \"a\": 1\n}");
}

// Text from a server shown as it is: line breaks of every kind kept as one, what could hide
// or disguise text dropped, and a length the window can hold.
TEST(PlainText, KeepsLinesAndDropsWhatIsNotText) {
  struct Case {
    const char* name;
    std::string text;
    size_t maxBytes;
    size_t maxLines;
    std::string shown;
  };
  // CR LF, a lone CR, LF and the two three-byte separators each become one LF. Lines are trimmed,
  // runs of blank lines shrink to one, and blank lines at either end go. Only the ESC byte of an
  // escape sequence is dropped, along with NUL, DEL, a C1 control and reordering marks. Bytes that
  // are not UTF-8 are dropped, not replaced. A cut appends a three-byte marker that maxBytes does
  // not count: "ab" plus one two-byte letter is 4 bytes, and the next letter would make 6 of 5.
  const Case cases[] = {
      {"plain", "Fixed the vario.", 100, 10, "Fixed the vario."},
      {"line breaks",
       "a\r\nb\rc\nd\xE2\x80\xA8"
       "e\xE2\x80\xA9"
       "f",
       100, 10, "a\nb\nc\nd\ne\nf"},
      {"blank runs and ends", "\n\n  a  \n\n\n\t b\n\n", 100, 10, "a\n\nb"},
      {"controls",
       std::string("a\x1b[31mb\0c\x7f"
                   "d\xC2\x9B"
                   "e",
                   14),
       100, 10, "a[31mbcde"},
      {"reordering marks", "evil\xE2\x80\xAEtxt.exe\xE2\x81\xA6x", 100, 10, "eviltxt.exex"},
      {"no UTF-8", "caf\xE9 \xC3\xA9t\xC3", 100, 10, "caf \xC3\xA9t"},
      {"too many lines", "1\n2\n3\n4", 100, 2, "1\n2\xE2\x80\xA6"},
      {"too long, cut on a character", "ab\xC3\xA9\xC3\xA9", 5, 10, "ab\xC3\xA9\xE2\x80\xA6"},
      {"empty", "\x01\n \n", 100, 10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainText(c.text, c.maxBytes, c.maxLines), c.shown) << c.name;
  }
}

// Only settings.json remains, so the temporary written beside it was renamed over it or removed.
TEST(FileReplace, LeavesOldOrNewFileAndNoTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.WriteFile("settings.json", "old");
  ASSERT_TRUE(platform::ReplaceFileBytes(path, "new content"));
  EXPECT_EQ(ReadBytes(path), "new content");
  EXPECT_EQ(ListFolder(dir.path()), "settings.json");

  // A folder that does not exist can't take the temporary file: nothing is written.
  EXPECT_FALSE(platform::ReplaceFileBytes(dir.Join("missing/settings.json"), "x"));
  EXPECT_EQ(ListFolder(dir.path()), "settings.json");
}

// CreateDirectories builds every level and accepts an existing folder, but fails when a file
// stands in the path. ResolvedFolder resolves ".." to the folder's full native form and gives ""
// for a file or a missing folder. ParentFolder splits at the last slash of either kind and gives
// "" when there is none.
TEST(FileSystem, FoldersAndAttributes) {
  TempDir dir;
  const std::string nested = dir.path() + "\\a b\\\xC3\xA9t\xC3\xA9\\c";
  EXPECT_FALSE(platform::PathExists(nested));
  ASSERT_TRUE(platform::CreateDirectories(nested));
  EXPECT_TRUE(platform::CreateDirectories(nested)) << "an existing folder is no error";
  EXPECT_TRUE(platform::IsDirectory(nested));
  const std::string file = dir.WriteFile("f.txt", "x");
  EXPECT_TRUE(platform::PathExists(file));
  EXPECT_FALSE(platform::IsDirectory(file));
  EXPECT_FALSE(platform::CreateDirectories(file + "\\sub")) << "a file stands in the way";
  std::string bytes;
  EXPECT_FALSE(platform::ReadFileBytes(nested, &bytes)) << "a folder is not a file";
  // The full path a folder resolves to: a name of this system's own, the same folder.
  const std::string resolved = platform::ResolvedFolder(nested + "\\..\\c");
  EXPECT_TRUE(resolved.ends_with(platform::NativePath("\\a b\\\xC3\xA9t\xC3\xA9\\c"))) << resolved;
  EXPECT_TRUE(platform::ReplaceFileBytes(resolved + "\\..\\g.txt", "y"));
  EXPECT_EQ(ReadBytes(dir.path() + "/a b/\xC3\xA9t\xC3\xA9/g.txt"), "y");
  EXPECT_EQ(platform::ResolvedFolder(file), "") << "a file is no folder";
  EXPECT_EQ(platform::ResolvedFolder(nested + "\\gone"), "");
  EXPECT_TRUE(platform::DeleteFileAt(file));
  EXPECT_FALSE(platform::PathExists(file));
  EXPECT_EQ(ParentFolder("C:\\a\\b/c.txt"), "C:\\a\\b");
  EXPECT_EQ(ParentFolder("c.txt"), "");
}

// A failed change says why, on both builds alike.
TEST(FileSystem, FailuresSayWhy) {
  TempDir dir;
  const std::string file = dir.WriteFile("f.txt", "x");
  const std::string other = dir.WriteFile("g.txt", "y");
  const std::string folder = dir.MakeDir("d");
  const std::string missing = dir.Join("missing");
  std::string bytes;
  uint64_t size = 0;
  char buffer[2];
  struct Case {
    const char* what;
    platform::FileResult result;
    platform::FileError want;
  };
  // Each call runs while the array is built, in order. The failed rename of f.txt onto g.txt
  // happens before "a done rename" moves g.txt away, and the final check shows that the failed
  // rename replaced nothing. Reading 2 bytes from a 1-byte file counts as kFailed.
  const Case cases[] = {
      {"rename onto a file", platform::RenamePath(file, other), platform::FileError::kExists},
      {"rename of nothing", platform::RenamePath(missing, dir.Join("h.txt")),
       platform::FileError::kNotFound},
      {"delete of nothing", platform::DeleteFileAt(missing), platform::FileError::kNotFound},
      {"a folder where a file is", platform::CreateDirectories(file), platform::FileError::kExists},
      {"copy of nothing", platform::CopyFileReplacing(missing, dir.Join("c.txt")),
       platform::FileError::kNotFound},
      {"write into no folder", platform::ReplaceFileBytes(missing + "\\x.txt", "x"),
       platform::FileError::kNotFound},
      {"a folder is no link", platform::RemoveLink(folder), platform::FileError::kFailed},
      {"a done rename", platform::RenamePath(other, dir.Join("h.txt")), platform::FileError::kOk},
      {"read of nothing", platform::ReadFileBytes(missing, &bytes), platform::FileError::kNotFound},
      {"read of a folder", platform::ReadFileBytes(folder, &bytes), platform::FileError::kFailed},
      {"a range of nothing", platform::ReadFileRange(missing, 0, 1, &bytes, &size),
       platform::FileError::kNotFound},
      {"fewer bytes than asked", platform::ReadFileInto(file, 0, buffer, 2),
       platform::FileError::kFailed},
      {"a download into no folder", platform::OutputFile(16).Open(missing + "\\x.part"),
       platform::FileError::kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.error(), c.want)
        << c.what << ": " << platform::FileErrorName(c.result.error());
    EXPECT_EQ(static_cast<bool>(c.result), c.want == platform::FileError::kOk) << c.what;
  }
  // f.txt still holds "x", so the rename onto an existing file did not overwrite anything.
  EXPECT_EQ(ReadBytes(file), "x") << "nothing was replaced";
}

#ifndef _WIN32
// A full volume reads as such while a download or a ranged member is written, at the write
// that meets it and at every call after.
TEST(FileSystem, AFullVolumeSaysSo) {
  // Every write to /dev/full fails with ENOSPC, which makes it a volume that is always full.
  if (!platform::PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  platform::OutputFile file(4);
  ASSERT_TRUE(file.Open("/dev/full"));
  // The error sticks: the next write and the close report kNoSpace too, even though no further
  // space was asked for.
  EXPECT_EQ(file.Write("0123456789", 10).error(), platform::FileError::kNoSpace);
  EXPECT_EQ(file.Write("x", 1).error(), platform::FileError::kNoSpace);
  EXPECT_EQ(file.Close().error(), platform::FileError::kNoSpace);
}
#endif
