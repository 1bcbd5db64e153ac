// Reading control texts in the UI tests (Windows build only).
#pragma once
#include <windows.h>

#include <string>

#include "platform/unicode.h"

namespace testing_support {

// The UTF-8 text of the window's child control `id`.
inline std::string Text(HWND window, int id) {
  wchar_t text[512] = {};
  GetDlgItemTextW(window, id, text, 512);
  return WideToUtf8(text);
}

}  // namespace testing_support
