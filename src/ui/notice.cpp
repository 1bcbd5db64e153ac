#include "ui/notice.h"

#include <commctrl.h>
#include <dwmapi.h>

#include "core/log.h"
#include "platform/unicode.h"
#include "ui/look.h"

namespace ui {
namespace {

constexpr UINT_PTR kDarkDialogSubclass = 2;

// Set only while a notice box is about to open on the user-interface thread.
HHOOK gNoticeHook = nullptr;

void RemoveNoticeHook() {
  if (gNoticeHook) {
    UnhookWindowsHookEx(gNoticeHook);
    gNoticeHook = nullptr;
  }
}

}  // namespace

int ShowNotice(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  RemoveNoticeHook();
  gNoticeHook = SetWindowsHookExW(WH_CBT, DarkenNoticeBox, nullptr, GetCurrentThreadId());
  const int answer =
      MessageBoxW(owner, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), type);
  RemoveNoticeHook();
  core::LogInfo("shown", caption + ": " + text + " (answer " + std::to_string(answer) + ")");
  return answer;
}

LRESULT CALLBACK DarkenNoticeBox(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = gNoticeHook;
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    BOOL dark = TRUE;
    DwmSetWindowAttribute(box, kDarkTitleBar, &dark, sizeof dark);
    SetWindowSubclass(box, DarkDialogProc, kDarkDialogSubclass, 0);
    EnumChildWindows(box, FlattenPushButton, 0);
    InvalidateRect(box, nullptr, TRUE);
    RemoveNoticeHook();
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CALLBACK DarkDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR) {
  switch (message) {
    case WM_ERASEBKGND:
      return EraseDark(dialog, reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kText);
      SetBkColor(dc, kBackground);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(dialog, DarkDialogProc, id);
      break;
  }
  return DefSubclassProc(dialog, message, wParam, lParam);
}

}  // namespace ui
