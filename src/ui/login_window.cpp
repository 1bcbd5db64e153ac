/*
 * Runs the sign-in window. Create lays out fixed-position controls and fills them from the saved
 * settings. SignIn stores the remember-me choice, disables the button and hands the credentials to
 * net::StartSignIn. The outcome comes back as a UM_SIGNIN_RESULT message, which SignInResult turns
 * into either a status line or a switch to the main window. The window procedure also gives every
 * control dark colours, and it remembers which control had the keyboard focus across deactivation
 * through gLastFocus and RestoreFocus.
 */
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
#include "platform/win32/handles.h"
#include "ui/look.h"
#include "ui/painting.h"
#include "ui/startup.h"
#include "ui/ui_state.h"
#include "ui/window_text.h"

namespace ui {

namespace {

constexpr UINT_PTR kAccountLinkSubclass = 3;
constexpr const wchar_t* kLinkLead = L"New? ";
constexpr const wchar_t* kLinkWords = L"Create a free account";

// The handle sits in a function static that is passed to KeptBrush, so every call shares the same
// brush.
HBRUSH ButtonBrush() {
  static HBRUSH brush = nullptr;
  return KeptBrush(&brush, kButtonFace);
}

// The control that had the focus when the window was last deactivated.
HWND gLastFocus = nullptr;

// The link line drawn by the program: the link control draws its plain text in the
// system's text colour whatever the parent asks (so under Wine, dark on dark). The link
// control still lays out, hit-tests and reports the clicks; the parts are drawn where it
// places them, from the left edge in its own font.
void PaintAccountLink(HWND link, HDC dc) {
  RECT client;
  GetClientRect(link, &client);
  FillRect(dc, &client, BackgroundBrush());
  // The link control's own font sets the size and face of every part. An underlined copy of it
  // marks the link words.
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(link, WM_GETFONT, 0, 0));
  LOGFONTW underlined = {};
  GetObjectW(font ? font : GetStockObject(DEFAULT_GUI_FONT), sizeof underlined, &underlined);
  underlined.lfUnderline = TRUE;
  platform::win32::GdiObject<HFONT> linkFont(CreateFontIndirectW(&underlined));
  platform::win32::Selected restoreFont(dc, font);
  SetBkMode(dc, TRANSPARENT);
  const std::wstring tail = std::wstring(L" at ") + kVendorDomain;
  int x = 0;
  RECT linkRect = {};
  const struct {
    const std::wstring text;
    bool isLink;
  } parts[] = {{kLinkLead, false}, {kLinkWords, true}, {tail, false}};
  // The parts are drawn left to right, with x advancing by each part's measured width. linkRect
  // keeps the link words' box so that the focus rectangle surrounds only them.
  for (const auto& part : parts) {
    SelectObject(dc, part.isLink ? static_cast<HGDIOBJ>(linkFont.get()) : font);
    SetTextColor(dc, part.isLink ? kLinkText : kText);
    SIZE size = {};
    GetTextExtentPoint32W(dc, part.text.c_str(), static_cast<int>(part.text.size()), &size);
    TextOutW(dc, x, 0, part.text.c_str(), static_cast<int>(part.text.size()));
    if (part.isLink) linkRect = {x, 0, x + size.cx, size.cy};
    x += size.cx;
  }
  if (GetFocus() == link) DrawFocusRect(dc, &linkRect);
}

LRESULT CALLBACK AccountLinkProc(HWND link, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(link, &paint);
      PaintAccountLink(link, dc);
      EndPaint(link, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintAccountLink(link, reinterpret_cast<HDC>(wParam));
      return 0;
    // WM_PAINT fills the whole client area itself, so skipping the erase avoids a flash of a
    // different background.
    case WM_ERASEBKGND:
      return 1;
    // The focus rectangle is drawn only while the link has the focus, so each focus change
    // repaints it. The message then still goes to the control's own handling.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(link, nullptr, FALSE);
      break;
    // The subclass is removed as the control is destroyed, so AccountLinkProc does not stay
    // attached to a window that is gone.
    case WM_NCDESTROY:
      RemoveWindowSubclass(link, AccountLinkProc, id);
      break;
  }
  return DefSubclassProc(link, message, wParam, lParam);
}

void PaintLoginHeader(HDC dc, int clientWidth) {
  PaintHeader(dc, clientWidth, gUi.login.dpi, 128, 138, 36, 80, true);
}

// Where the keyboard goes when the window becomes active: back where it was, else the
// first empty field.
void RestoreFocus(HWND window) {
  // The stored control must still belong to this window and be enabled. For example, Sign In is
  // disabled while a sign-in runs, and then the choice falls through to the fields.
  if (gLastFocus && IsChild(window, gLastFocus) && IsWindowEnabled(gLastFocus)) {
    SetFocus(gLastFocus);
    return;
  }
  HWND user = GetDlgItem(window, IDC_USERNAME);
  SetFocus(GetWindowTextLengthW(user) == 0 ? user : GetDlgItem(window, IDC_PASSWORD));
}

// Every control of the window is 30 px from its left edge.
HWND Child(int id, const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle,
           int top, int width, int height) {
  // Only the Sign In button passes true as MakeControl's last argument.
  return MakeControl(&gUi.login, id, className, text, style | WS_VISIBLE, exStyle,
                     {30, top, 30 + width, top + height}, id == IDC_SIGN_IN);
}

void Create(HWND window) {
  BeginLayout(&gUi.login, window);
  // The fixed 390 by 500 client size is set before CenterWindow, which places the window from it.
  gUi.login.clientWidth = 390;
  gUi.login.clientHeight = 500;
  CenterWindow(&gUi.login);

  const std::wstring heading =
      std::wstring(L"\u2500\u2500\u2500  ") + kVendorDomain + L" Account  \u2500\u2500\u2500";
  Child(-1, L"STATIC", heading.c_str(), 0, 0, 136, 330, 17);
  Child(-1, L"STATIC", L"Username or email", 0, 0, 162, 330, 17);
  Child(IDC_USERNAME, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 181, 330, 26);
  Child(-1, L"STATIC", L"Password", 0, 0, 219, 330, 17);
  Child(IDC_PASSWORD, L"EDIT", L"", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
        238, 330, 26);
  Child(IDC_REMEMBER, L"BUTTON", L"Remember me", WS_TABSTOP | BS_AUTOCHECKBOX, 0, 268, 150, 20);
  Child(IDC_SIGN_IN, L"BUTTON", L"Sign In", WS_TABSTOP | BS_PUSHBUTTON, 0, 294, 330, 32);
  Child(IDC_LOGIN_STATUS, L"STATIC", L"", SS_CENTER, 0, 334, 330, 18);
  // The text uses the link control's <a href> markup. The control reports clicks on the anchored
  // words, and the parent answers them in WM_NOTIFY.
  const std::wstring link = std::wstring(kLinkLead) + L"<a href=\"" + kAccountPage + L"\">" +
                            kLinkWords + L"</a> at " + kVendorDomain;
  HWND linkControl = Child(IDC_ACCOUNT_LINK, WC_LINK, link.c_str(), WS_TABSTOP, 0, 358, 330, 20);
  SetWindowSubclass(linkControl, AccountLinkProc, kAccountLinkSubclass, 0);

  if (core::gState.rememberMe) CheckDlgButton(window, IDC_REMEMBER, BST_CHECKED);
  // Saved credentials are filled in only when present. They are stored only while "Remember me"
  // was checked, as SignIn shows.
  if (!core::gState.savedUser.empty()) {
    SetItemText(window, IDC_USERNAME, core::gState.savedUser);
  }
  if (!core::gState.savedPass.empty()) {
    SetItemText(window, IDC_PASSWORD, core::gState.savedPass);
  }
  EnumChildWindows(window, FlattenPushButton, 0);
  EnumChildWindows(window, DrawCheckBoxAtLayoutScale, 0);
}

void SignIn(HWND window) {
  const std::string user = GetItemText(window, IDC_USERNAME);
  const std::string password = GetItemText(window, IDC_PASSWORD);
  if (user.empty() || password.empty()) {
    SetLoginStatus(window, "Enter username and password.");
    return;
  }
  {
    // The settings are changed under the shared state's mutex. When "Remember me" is unchecked,
    // both saved fields are cleared, so the next start shows empty fields.
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    core::gState.rememberMe = IsDlgButtonChecked(window, IDC_REMEMBER) == BST_CHECKED;
    core::gState.savedUser = core::gState.rememberMe ? user : "";
    core::gState.savedPass = core::gState.rememberMe ? password : "";
  }
  core::SaveSettings();
  // The button stays disabled until SignInResult reports a failure. This blocks a second sign-in
  // from a click or from Enter.
  EnableWindow(GetDlgItem(window, IDC_SIGN_IN), FALSE);
  SetLoginStatus(window, "Signing in\u2026");
  net::StartSignIn(window, user, password);
}

void SignInResult(HWND window, std::unique_ptr<std::string> result) {
  // A missing payload becomes "Unknown error.", a non-empty string is the failure text shown as it
  // is, and an empty string means success.
  if (!result) {
    EnableWindow(GetDlgItem(window, IDC_SIGN_IN), TRUE);
    SetLoginStatus(window, "Unknown error.");
  } else if (!result->empty()) {
    EnableWindow(GetDlgItem(window, IDC_SIGN_IN), TRUE);
    SetLoginStatus(window, *result);
  } else {
    // On success the login window is only hidden. The main window is shown and painted first, and
    // then told through UM_SIGNED_IN.
    HWND main = static_cast<HWND>(core::gState.mainWindow);
    ShowWindow(window, SW_HIDE);
    ShowWindow(main, SW_SHOW);
    UpdateWindow(main);
    core::Post<core::UM_SIGNED_IN>(main, 0);
  }
}

}  // namespace

LRESULT CALLBACK LoginWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // FollowScaleAndScreen gets every message first. Whatever it handles returns its result here and
  // skips the cases below.
  if (LRESULT result = 0; FollowScaleAndScreen(&gUi.login, message, wParam, lParam, &result)) {
    return result;
  }
  switch (message) {
    case WM_CREATE:
      Create(window);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_SIGN_IN) SignIn(window);
      return 0;
    case DM_GETDEFID:  // Enter signs in, unless a sign-in runs (the button is disabled then)
      return MAKELRESULT(IDC_SIGN_IN, DC_HASDEFID);
    case WM_ACTIVATE:
      // On deactivation the focused child is remembered. On activation RestoreFocus puts the focus
      // back, and returning 0 keeps the default handling from moving it again.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus)) gLastFocus = focus;
      } else {
        RestoreFocus(window);
      }
      return 0;
    case core::UM_SIGNIN_RESULT:
      SignInResult(window, core::TakePayload<core::UM_SIGNIN_RESULT>(lParam));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      PaintLoginHeader(dc, client.right);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client;
      GetClientRect(window, &client);
      PaintLoginHeader(reinterpret_cast<HDC>(wParam), client.right);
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
      // Wine's link control deletes the brush it is handed; the shared one must survive it.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_ACCOUNT_LINK) {
        return reinterpret_cast<LRESULT>(DisposableBackgroundBrush(dc));
      }
      return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    case WM_CTLCOLORBTN: {
      HWND button = reinterpret_cast<HWND>(lParam);
      HDC dc = reinterpret_cast<HDC>(wParam);
      // The theme is reset on each button before its colours are set. The face is filled here with
      // the same brush that is returned.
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
      // A click on the link words, or Enter while the link has the focus, opens the account page
      // with the shell's default handler.
      if (header->code == NM_CLICK || header->code == NM_RETURN) {
        ShellExecuteW(nullptr, L"open", kAccountPage, nullptr, nullptr, SW_SHOWNORMAL);
      }
      return 0;
    }
    case WM_DESTROY:
      // Destroying the login window ends the thread's message loop.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace ui
