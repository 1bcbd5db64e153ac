#include "platform/names.h"

#include <windows.h>

#include "platform/unicode.h"

namespace platform {

namespace {

std::string AsciiFolded(std::string_view utf8) {
  std::string key(utf8);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// One of the two Windows calls that map whole strings; false when it fails.
bool Map(const std::wstring& in, std::wstring* out,
         int (*call)(const std::wstring&, wchar_t*, int)) {
  const int needed = call(in, nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  const int written = call(in, out->data(), needed);
  if (written <= 0) return false;
  out->resize(static_cast<size_t>(written));
  return true;
}

}  // namespace

std::string NameKey(std::string_view utf8) {
  const std::wstring wide = Utf8ToWide(utf8);
  // Invalid sequences became U+FFFD: such a name keeps its own bytes as its key.
  if (WideToUtf8(wide) != utf8 || wide.empty()) return AsciiFolded(utf8);
  std::wstring composed;
  std::wstring folded;
  const bool ok =
      Map(wide, &composed,
          [](const std::wstring& in, wchar_t* out, int size) {
            return NormalizeString(NormalizationC, in.c_str(), static_cast<int>(in.size()), out,
                                   size);
          }) &&
      Map(composed, &folded, [](const std::wstring& in, wchar_t* out, int size) {
        return LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.c_str(),
                             static_cast<int>(in.size()), out, size, nullptr, nullptr, 0);
      });
  return ok ? WideToUtf8(folded) : AsciiFolded(utf8);
}

}  // namespace platform
