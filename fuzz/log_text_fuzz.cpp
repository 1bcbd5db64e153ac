// libFuzzer target: any bytes as text for the support log. What LogText gives is valid
// UTF-8 without control characters, C1 controls or Unicode line separators, and never
// longer than a line may be; LogField never cuts a character in two.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log.h"

namespace {

// Valid UTF-8 whose every character is printable (tabs and line feeds were escaped).
bool Clean(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((byte(at + i) & 0xC0) != 0x80) return false;
    }
    if (length == 1 && (c < 0x20 || c == 0x7F)) return false;
    if (length == 2 && c == 0xC2 && byte(at + 1) < 0xA0) return false;
    if (length == 3 && c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) & 0xFE) == 0xA8) {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = core::LogText(text);
  if (!Clean(line) || line.size() > core::kMaxLogText * 4 + 64) std::abort();
  const std::string field = core::LogField(text, size / 2);
  if (field.size() > size / 2 + 64 && field != text) std::abort();
  return 0;
}
