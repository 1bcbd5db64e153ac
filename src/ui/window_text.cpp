#include "ui/window_text.h"

#include "core/log.h"
#include "platform/unicode.h"
#include "ui/ui_state.h"

namespace ui {

std::string GetText(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  const int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  return WideToUtf8(text);
}

void SetText(HWND control, std::string_view text) {
  SetWindowTextW(control, Utf8ToWide(text).c_str());
}

std::string GetItemText(HWND parent, int id) { return GetText(GetDlgItem(parent, id)); }

void SetItemText(HWND parent, int id, std::string_view text) {
  SetText(GetDlgItem(parent, id), text);
}

void SetStatus(HWND mainWindow, std::string_view text) {
  if (!text.empty()) core::LogInfo("shown", text);
  SetItemText(mainWindow, IDC_STATUS, text);
}

}  // namespace ui
