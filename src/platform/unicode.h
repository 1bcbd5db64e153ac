// Conversions between narrow text (always UTF-8) and wide text (UTF-16 where wchar_t has
// 16 bits, as on Windows; UTF-32 elsewhere). Invalid input never fails: a byte that does
// not start a valid sequence, and an unpaired surrogate, become U+FFFD.
#pragma once
#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// Number of UTF-16 code units the text needs: the unit that Windows' path limits count.
size_t Utf16Length(std::string_view utf8);
