#include "ui/window_text.h"

#include "core/log.h"
#include "platform/unicode.h"
#include "ui/scale.h"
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
  // Down to the client area's edge: 32 px hold two lines of the 15 px font.
  FitStatusLines(&gUi.main, GetDlgItem(mainWindow, IDC_STATUS), nullptr, 14);
}

void SetLoginStatus(HWND loginWindow, std::string_view text) {
  SetItemText(loginWindow, IDC_LOGIN_STATUS, text);
  // A line more, and the link below it moves down by as much (there is room below it).
  FitStatusLines(&gUi.login, GetDlgItem(loginWindow, IDC_LOGIN_STATUS),
                 GetDlgItem(loginWindow, IDC_ACCOUNT_LINK), 18);
}

}  // namespace ui
