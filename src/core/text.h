// Text helpers shared by every layer: "text mode" files (CR LF on disk, LF in memory)
// written the same way by both builds.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace core {

// LF in memory to CR LF on disk: every '\n' becomes "\r\n" (a CR already before it stays).
std::string ToTextMode(std::string_view text);

// CR LF on disk to LF in memory; a CR not followed by LF stays.
std::string FromTextMode(std::string_view bytes);

// Reads a text-mode file into LF text. False when it can't be opened.
bool ReadTextFile(const std::string& path, std::string* text);

// Writes LF text as a text-mode file, replacing the old file whole (never torn).
bool WriteTextFile(const std::string& path, std::string_view text);

// Everything before the last '\' or '/' (empty when there is none).
std::string ParentFolder(const std::string& path);

// True when both texts are equal with ASCII letters compared without case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The lines of a text, split at '\n' (a final '\n' gives no empty last line); views into
// `text`, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text);

// The unsigned little-endian number of `width` bytes (1 to 8) at `at`; the bytes must be
// there.
uint64_t ReadLittleEndian(std::string_view bytes, size_t at, int width);

// The length of the UTF-8 sequence at `at`, 0 when it is none (a stray or overlong byte, a
// sequence cut short, a surrogate).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// A text from outside made fit to show as plain text: line breaks (LF, CR LF, CR, U+2028,
// U+2029) become '\n', a tab a space; other controls (C0, DEL, C1), the marks that reorder
// text (U+202A-U+202E, U+2066-U+2069) and bytes that are no UTF-8 are dropped; more than
// one empty line in a row, and spaces at a line's ends, go. At most `maxBytes` bytes and
// `maxLines` lines are kept, cut on a character's boundary and ended with "\u2026".
std::string PlainText(std::string_view text, size_t maxBytes, size_t maxLines);

// "4,125": a count as a status line says it.
std::string GroupedCount(size_t count);

}  // namespace core
