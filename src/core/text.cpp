/*
 * Stateless string helpers: line-ending conversion, path and case-insensitive comparison, line
 * splitting, little-endian decoding, UTF-8 checks, a sanitiser for outside text and digit
 * grouping. ReadTextFile and WriteTextFile pair the conversions with the platform's whole-file
 * read and replace, so disk holds CR LF while callers see LF.
 */
#include "core/text.h"

#include "platform/fs.h"

namespace core {

std::string ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string FromTextMode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the CR of a CR LF pair is dropped. For example, "a\r\r\nb" becomes "a\r\nb".
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  return out;
}

bool ReadTextFile(const std::string& path, std::string* text) {
  std::string bytes;
  if (!platform::ReadFileBytes(path, &bytes)) return false;
  *text = FromTextMode(bytes);
  return true;
}

bool WriteTextFile(const std::string& path, std::string_view text) {
  return platform::ReplaceFileBytes(path, ToTextMode(text)).ok();
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The loop stops once start passes the end, so a final '\n' adds no empty line, while "a\n\nb"
  // gives "a", "", "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

uint64_t ReadLittleEndian(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  // Walks from the highest byte down, shifting each one in. With width 2, the bytes 0x34 0x12 give
  // 0x1234.
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte starts) and 0xF5 upward get
  // length 0, as does a sequence that would run past the text.
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // The second byte must be at least A0 after E0 (else overlong) and below A0 after ED (else a
  // surrogate). It must be at least 90 after F0 and below 90 after F4, which keeps values within
  // U+10000 to U+10FFFF.
  if (length == 3 &&
      ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0))) {
    return 0;
  }
  if (length == 4 &&
      ((lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))) {
    return 0;
  }
  return length;
}

std::string PlainText(std::string_view text, size_t maxBytes, size_t maxLines) {
  // First the characters, each line trimmed; then the lines, blank runs folded.
  std::vector<std::string> lines(1);
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    const std::string_view sequence = text.substr(at, length);
    at += length;
    // A CR right before an LF is skipped, so the pair ends only one line.
    if (c == '\r' && at < text.size() && text[at] == '\n') continue;  // the LF ends the line
    const bool lineBreak = c == '\n' || c == '\r' || sequence == "\u2028" || sequence == "\u2029";
    if (lineBreak) {
      lines.emplace_back();
    } else if (c == '\t') {
      lines.back() += ' ';
    } else if (c < 0x20 || c == 0x7F ||
               (length == 2 && c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0) ||
               (sequence >= "\u202A" && sequence <= "\u202E") ||
               (sequence >= "\u2066" && sequence <= "\u2069")) {
      // C1 controls are the two-byte sequences C2 80 to C2 9F. The reordering marks are matched by
      // comparing encoded bytes, which for equal-length UTF-8 sort like the code points.
      continue;
    } else {
      lines.back().append(sequence);
    }
  }
  std::string out;
  size_t kept = 0;
  bool blank = true;  // no empty line at the start, none after another
  bool cut = false;
  for (std::string& line : lines) {
    const size_t first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string()
                                      : line.substr(first, line.find_last_not_of(' ') - first + 1);
    if (line.empty() && blank) continue;
    blank = line.empty();
    // A line fits only together with its '\n'. For example, with maxBytes 10, out "abcd\n" (5
    // bytes) and line "efghij", 5+6+1 exceeds 10, so only "efghi" is kept before the cut.
    if (kept == maxLines || out.size() + line.size() + 1 > maxBytes) {
      cut = true;
      if (kept < maxLines && out.size() < maxBytes) {
        size_t room = maxBytes - out.size();
        // Steps room back while line[room] is a continuation byte, so the cut never splits a
        // character.
        while (room > 0 && room < line.size() &&
               (static_cast<unsigned char>(line[room]) & 0xC0) == 0x80) {
          --room;
        }
        out += line.substr(0, room);
      }
      break;
    }
    out += line;
    out += '\n';
    ++kept;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (cut) out += "\u2026";
  return out;
}

std::string GroupedCount(size_t count) {
  std::string digits = std::to_string(count);
  // Inserts a comma every three digits from the right: 1234567 gives "1234,567", then "1,234,567".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace core
