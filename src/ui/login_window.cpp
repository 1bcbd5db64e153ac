#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <memory>
#include <string>

#include "core/settings.h"
#include "core/state.h"
#include "net/account.h"
#include "platform/unicode.h"
#include "ui/look.h"
#include "ui/startup.h"
#include "ui/ui_state.h"

namespace ui {
namespace {

HBRUSH ButtonBrush() {
  static HBRUSH brush = CreateSolidBrush(kButtonFace);
  return brush;
}

HWND Child(HWND window, int id, const wchar_t* className, const wchar_t* text, DWORD style,
           DWORD exStyle, int top, int width, int height) {
  HWND control = CreateWindowExW(
      exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 30, top, width, height, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), gUi.instance, nullptr);
  SetFont(control, id == IDC_SIGN_IN ? gUi.boldFont : gUi.normalFont);
  return control;
}

std::string ControlText(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return WideToUtf8(text);
}

void Create(HWND window) {
  CenterWithClient(window, 390, 500);

  const std::wstring heading =
      std::wstring(L"\u2500\u2500\u2500  ") + kVendorDomain + L" Account  \u2500\u2500\u2500";
  Child(window, -1, L"STATIC", heading.c_str(), 0, 0, 136, 330, 17);
  Child(window, -1, L"STATIC", L"Username or email", 0, 0, 162, 330, 17);
  Child(window, IDC_USERNAME, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 181, 330,
        26);
  Child(window, -1, L"STATIC", L"Password", 0, 0, 219, 330, 17);
  Child(window, IDC_PASSWORD, L"EDIT", L"", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL,
        WS_EX_CLIENTEDGE, 238, 330, 26);
  Child(window, IDC_REMEMBER, L"BUTTON", L"Remember me", WS_TABSTOP | BS_AUTOCHECKBOX, 0, 268, 150,
        20);
  Child(window, IDC_SIGN_IN, L"BUTTON", L"Sign In", WS_TABSTOP | BS_PUSHBUTTON, 0, 294, 330, 32);
  Child(window, IDC_LOGIN_STATUS, L"STATIC", L"", SS_CENTER, 0, 334, 330, 18);
  const std::wstring link = std::wstring(L"New? <a href=\"") + kAccountPage +
                            L"\">Create a free account</a> at " + kVendorDomain;
  Child(window, IDC_ACCOUNT_LINK, WC_LINK, link.c_str(), WS_TABSTOP, 0, 358, 330, 20);

  if (gState.rememberMe) CheckDlgButton(window, IDC_REMEMBER, BST_CHECKED);
  if (!gState.savedUser.empty()) {
    SetDlgItemTextW(window, IDC_USERNAME, Utf8ToWide(gState.savedUser).c_str());
  }
  if (!gState.savedPass.empty()) {
    SetDlgItemTextW(window, IDC_PASSWORD, Utf8ToWide(gState.savedPass).c_str());
  }
  EnumChildWindows(window, FlattenPushButton, 0);
}

void SignIn(HWND window) {
  const std::string user = ControlText(window, IDC_USERNAME);
  const std::string password = ControlText(window, IDC_PASSWORD);
  if (user.empty() || password.empty()) {
    SetDlgItemTextW(window, IDC_LOGIN_STATUS, L"Enter username and password.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    gState.rememberMe = IsDlgButtonChecked(window, IDC_REMEMBER) == BST_CHECKED;
    gState.savedUser = gState.rememberMe ? user : "";
    gState.savedPass = gState.rememberMe ? password : "";
  }
  SaveSettings();
  EnableWindow(GetDlgItem(window, IDC_SIGN_IN), FALSE);
  SetDlgItemTextW(window, IDC_LOGIN_STATUS, L"Signing in\u2026");
  StartSignIn(window, user, password);
}

void SignInResult(HWND window, std::unique_ptr<std::string> result) {
  if (!result) {
    EnableWindow(GetDlgItem(window, IDC_SIGN_IN), TRUE);
    SetDlgItemTextW(window, IDC_LOGIN_STATUS, L"Unknown error.");
  } else if (!result->empty()) {
    EnableWindow(GetDlgItem(window, IDC_SIGN_IN), TRUE);
    SetDlgItemTextW(window, IDC_LOGIN_STATUS, Utf8ToWide(*result).c_str());
  } else {
    HWND main = static_cast<HWND>(gState.mainWindow);
    ShowWindow(window, SW_HIDE);
    ShowWindow(main, SW_SHOW);
    UpdateWindow(main);
    PostMessageW(main, UM_SIGNED_IN, 0, 0);
  }
}

}  // namespace

LRESULT CALLBACK LoginWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      Create(window);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_SIGN_IN) SignIn(window);
      return 0;
    case UM_SIGNIN_RESULT:
      SignInResult(window, std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      PaintHeader(dc, client.right, 128, 138, 36, 80, true);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client;
      GetClientRect(window, &client);
      PaintHeader(reinterpret_cast<HDC>(wParam), client.right, 128, 138, 36, 80, true);
      return 0;
    }
    case WM_ERASEBKGND:
      return EraseDark(window, reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kText);
      SetBkColor(dc, kBackground);
      return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kText);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    case WM_CTLCOLORBTN: {
      HWND button = reinterpret_cast<HWND>(lParam);
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetWindowTheme(button, nullptr, nullptr);
      SetTextColor(dc, kText);
      SetBkColor(dc, kButtonFace);
      RECT client;
      GetClientRect(button, &client);
      FillRect(dc, &client, ButtonBrush());
      return reinterpret_cast<LRESULT>(ButtonBrush());
    }
    case WM_NCHITTEST:
      return DragHitTest(window, wParam, lParam, false);
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == NM_CLICK || header->code == NM_RETURN) {
        ShellExecuteW(nullptr, L"open", kAccountPage, nullptr, nullptr, SW_SHOWNORMAL);
      }
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace ui
