// The main window: its layout, and the dispatch of its messages to the commands
// (main_commands.cpp) and the drawing (painting.cpp).
#include <windows.h>

#include <dwmapi.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/messages.h"
#include "core/state.h"
#include "media/media_list.h"
#include "net/rate_limit.h"
#include "packages/catalog.h"
#include "platform/unicode.h"
#include "ui/look.h"
#include "ui/main_commands.h"
#include "ui/painting.h"
#include "ui/profile_commands.h"
#include "ui/startup.h"
#include "ui/ui_state.h"
#include "ui/window_text.h"

namespace ui {

namespace {

// Fill for list boxes; CachedBrush recognises this exact value and hands back its kept brush.
constexpr COLORREF kListBackground = RGB(22, 22, 26);
// Fill behind check boxes and push buttons, and the brush returned for owner-drawn buttons in
// WM_CTLCOLORBTN.
constexpr COLORREF kCheckBackground = RGB(70, 70, 78);
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kList = WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
// Id of the 100 ms timer set at the end of Create; WM_TIMER calls Pulse only for this id.
constexpr UINT_PTR kPulseTimer = 1;

// One control of the layout. `y` counts from the top of its section: the window for the
// header controls, the glider's card (client y 218) for the controls beside the glider.
struct Control {
  // -1 for labels and rules that nothing looks up again by id.
  int id;
  const wchar_t* className;
  const wchar_t* text;
  DWORD style;
  int x, y, width, height;
  bool bold = false;
  DWORD exStyle = 0;
};

// Client y where the glider's card begins. Header controls sit above it; component, voice and tool
// controls add it to their own y.
constexpr int kGliderTop = 218;

// Made with a top of 0, so these y values are client coordinates.
const Control kHeaderControls[] = {
    {IDC_SIGNED_IN, L"STATIC", L"", 0, 22, 128, 640, 17},
    // Its text says the limit that holds (set in Create); each press offers the next one.
    {IDC_DOWNLOAD_LIMIT, L"BUTTON", L"", kPush, 688, 127, 202, 22},
    {IDC_SIGN_OUT, L"BUTTON", L"Sign Out", kPush, 898, 127, 80, 22},
    {-1, L"STATIC", L"MSFS Community Folder:", 0, 22, 158, 200, 16},
    {IDC_FOLDER, L"EDIT", L"", ES_AUTOHSCROLL | ES_READONLY, 22, 178, 798, 22, false,
     WS_EX_CLIENTEDGE},
    {IDC_BROWSE, L"BUTTON", L"Browse", kPush, 840, 178, 70, 22},
    {IDC_AUTO, L"BUTTON", L"Auto", kPush, 914, 178, 64, 22},
};

// Under the glider's row; the voice check boxes follow them.
const Control kComponentControls[] = {
    {-1, L"STATIC", L"Optional components:", 0, 22, 94, 200, 16},
    {IDC_OPT_MEDIA, L"BUTTON", L"Media files", kCheck, 22, 111, 185, 20},
    // 150 wide, so that it ends before the profile list.
    {IDC_OPT_TOWPLANE, L"BUTTON", L"Rans S6 tow plane", kCheck, 222, 111, 150, 20},
    {-1, L"STATIC", L"NAV Voices:", 0, 22, 133, 120, 16},
};
constexpr int kVoiceTop = 150;  // the first line of voice boxes, in the glider's card
constexpr int kVoiceLeft = 26;
constexpr int kVoiceColumn = 85;
constexpr int kVoiceLine = 22;

const Control kToolControls[] = {
    {-1, L"STATIC", L"SD Card \u2014 Profiles", 0, 378, 0, 295, 18, true},
    {-1, L"STATIC", L"\u2190 drop .orvprofile files", 0, 378, 20, 295, 14},
    {IDC_PROFILE_LIST, L"LISTBOX", L"", kList, 378, 36, 295, 130, false, WS_EX_CLIENTEDGE},
    {IDC_PROFILE_EXPORT, L"BUTTON", L"Export .orvprofile", kPush, 378, 170, 145, 22},
    {IDC_PROFILE_DELETE, L"BUTTON", L"Delete", kPush, 527, 170, 145, 22},
    {-1, L"STATIC", L"", SS_GRAYRECT, 677, 0, 2, 196},
    {-1, L"STATIC", L"Custom Media", 0, 685, 0, 295, 18, true},
    {-1, L"STATIC", L"\u2190 drop .mp3 / .wav files", 0, 685, 20, 295, 14},
    {IDC_MEDIA_LIST, L"LISTBOX", L"", kList | LBS_EXTENDEDSEL, 685, 36, 295, 130, false,
     WS_EX_CLIENTEDGE},
    {IDC_MEDIA_REMOVE, L"BUTTON", L"Remove Selected", kPush, 685, 170, 295, 22},
    {IDC_MANUAL_GLIDER, L"BUTTON", L"Calyra Manual", kPush, 378, 210, 115, 24},
    {IDC_MANUAL_VU9050, L"BUTTON", L"VU9050 Manual", kPush, 499, 210, 115, 24},
    {IDC_HOTKEYS, L"BUTTON", L"Hotkey Bindings", kPush, 620, 210, 115, 24},
    // The support log's folder, beside the other things the program opens.
    {IDC_LOG, L"BUTTON", L"Log", kPush, 741, 210, 50, 24},
};

// A product row's parts, from the row's top; the glider's row is narrower (tools beside it).
struct RowLayout {
  // Title, status and bar widths, then each part's y offset from the row's top.
  int titleWidth, statusWidth, barWidth;
  int titleTop, lineTop, buttonTop, barTop;
};
// The glider row starts at the card's top and is 340 wide, ending before the tools at x 378. Other
// rows start their title 28 down, because their card begins 24 below the row's top.
constexpr RowLayout kGliderRow = {340, 134, 340, 0, 22, 44, 72};
constexpr RowLayout kProductRow = {956, 772, 956, 28, 50, 72, 100};
constexpr int kRowLeft = 22;
constexpr int kRemoveLeft = 140;
constexpr int kStatusLeft = 228;
// Rows step 128 apart while each card is 118 tall (y+24 to y+142), which leaves 10 between cards.
constexpr int kProductRowHeight = 128;
constexpr int kCardLeft = 16;
constexpr int kCardRight = 1028;
constexpr int kClientWidth = 1044;

// Turns a section-relative y into a client y by adding top; the rectangle is in layout units,
// before any scaling.
HWND Make(const Control& c, int top, bool visible = true) {
  return MakeControl(&gUi.main, c.id, c.className, c.text, c.style, c.exStyle,
                     {c.x, top + c.y, c.x + c.width, top + c.y + c.height}, c.bold, visible);
}

// Builds a product's seven controls. WM_DRAWITEM in MainWndProc decodes the part as (id -
// IDC_ROW_BASE) % 10, so this id scheme and that arithmetic must stay in step.
void MakeRow(int product, int top, const RowLayout& r) {
  // Kept in a local because the title part's text points into it; it must outlive the Make calls
  // in the loop.
  const std::wstring name = Utf8ToWide(packages::kProducts[product].displayName);
  const Control parts[] = {
      {RowId(product, kRowTitle), L"STATIC", name.c_str(), 0, kRowLeft, r.titleTop, r.titleWidth,
       18, true},
      {RowId(product, kRowInstalled), L"STATIC", L"", 0, kRowLeft, r.lineTop, r.titleWidth, 18},
      {RowId(product, kRowInstall), L"BUTTON", L"", BS_OWNERDRAW | WS_TABSTOP, kRowLeft,
       r.buttonTop, 110, 24},
      {RowId(product, kRowRemove), L"BUTTON", L"", BS_OWNERDRAW | WS_TABSTOP, kRemoveLeft,
       r.buttonTop, 80, 24},
      {RowId(product, kRowStatus), L"STATIC", L"", 0, kStatusLeft, r.buttonTop, r.statusWidth, 24},
      {RowId(product, kRowProgress), L"STATIC", L"", SS_OWNERDRAW, kRowLeft, r.barTop, r.barWidth,
       18},
      // Where the bar is while nothing downloads: what the offered update holds.
      {RowId(product, kRowWhatsNew), L"BUTTON", L"", BS_OWNERDRAW | WS_TABSTOP, kRowLeft, r.barTop,
       r.barWidth, 18},
  };
  // Title, installed line and status start visible. The install and remove buttons, the bar and
  // the what's-new line start hidden, for RefreshRow to show.
  for (const Control& part : parts) {
    // The buttons and the bar appear when the row's state says so.
    const int kind = part.id - RowId(product, 0);
    Make(part, top,
         kind != kRowInstall && kind != kRowRemove && kind != kRowProgress && kind != kRowWhatsNew);
  }
}

// Builds the window in dependency order: controls first, then the stored options and list
// contents, then the card rectangles, then the size. cardsReady is set only once every card is
// filled, so PaintMainWindow draws no half-set cards.
void Create(HWND window) {
  BeginLayout(&gUi.main, window);
  BOOL dark = TRUE;
  DwmSetWindowAttribute(window, kDarkTitleBar, &dark, sizeof dark);
  COLORREF caption = 1;
  DwmSetWindowAttribute(window, kCaptionColour, &caption, sizeof caption);

  for (const Control& c : kHeaderControls) Make(c, 0);
  // Labels the limit button with the limit held in core::gState.
  SetText(GetDlgItem(window, IDC_DOWNLOAD_LIMIT),
          net::DownloadLimitText(core::gState.downloadLimitKBps));
  MakeRow(0, kGliderTop, kGliderRow);
  for (const Control& c : kComponentControls) Make(c, kGliderTop);
  for (int k = 0; k < packages::kVoiceCount; ++k) {
    const std::wstring language = Utf8ToWide(packages::kVoicePacks[k].language);
    const int left = kVoiceLeft + kVoiceColumn * (k % 4);
    HWND voice = Make({IDC_VOICE_BASE + k, L"BUTTON", language.c_str(), kCheck, left,
                       kVoiceTop + kVoiceLine * (k / 4), 77, 20},
                      kGliderTop);
    // Into the gap before the next column, never over it.
    LetTextWiden(&gUi.main, voice, left + kVoiceColumn - 2);
  }
  // Runs after the media, tow plane and voice check boxes exist, since it sets their checks.
  ShowStoredOptions(window);
  for (const Control& c : kToolControls) Make(c, kGliderTop);
  FillProfileList(GetDlgItem(window, IDC_PROFILE_LIST));
  HWND media = GetDlgItem(window, IDC_MEDIA_LIST);
  for (const media::CustomMediaEntry& entry : media::CustomMediaSnapshot()) {
    // The temporary wide string lives until the end of this statement, through the synchronous
    // SendMessageW.
    SendMessageW(media, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(entry.title).c_str()));
  }

  // The card ends below whichever reaches lower: the tool buttons (y 210 + 24, plus 4) or the
  // voice lines (kVoiceTop + 92). At these values that is max(456, 460) = 460, so the card spans
  // client y 214 to 470.
  const int gliderEnd = std::max(kGliderTop + 210 + 28, kGliderTop + kVoiceTop + 92);
  gUi.cards[0] = {kCardLeft, kGliderTop - 4, kCardRight, gliderEnd + 10};
  // Product rows begin at gliderEnd. Product 1's card starts at 460 + 24 = 484 and its title at
  // 460 + 28 = 488.
  int y = gliderEnd;
  for (int product = 1; product < core::kProductCount; ++product) {
    MakeRow(product, y, kProductRow);
    gUi.cards[product] = {kCardLeft, y + 24, kCardRight, y + 142};
    y += kProductRowHeight;
  }
  gUi.cardsReady = true;
  // Close and the status line are placed from y, which is now just past the last row.
  Make({IDC_CLOSE, L"BUTTON", L"Close", kPush, 948, 38, 74, 24}, y);
  Make({IDC_STATUS, L"STATIC", L"", 0, 22, 42, 916, 18}, y);

  DragAcceptFiles(window, TRUE);
  // Lets dropped files and WM_COPYDATA through the message filter even when they come from a
  // process of lower integrity than this window.
  ChangeWindowMessageFilterEx(window, WM_DROPFILES, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(window, 0x0049, MSGFLT_ALLOW, nullptr);
  gUi.main.clientWidth = kClientWidth;
  // The bottom strip holds Close at y+38 to y+62 plus a margin.
  gUi.main.clientHeight = y + 74;
  CenterWindow(&gUi.main);
  // Done after every control exists, so each button and check box is caught.
  EnumChildWindows(window, FlattenPushButton, 0);
  EnumChildWindows(window, DrawCheckBoxAtLayoutScale, 0);
  // Drives the pulsing of Update buttons: Pulse repaints them each tick.
  SetTimer(window, kPulseTimer, 100, nullptr);
}

// Matches the colour exactly. kBackground and any other colour get BackgroundBrush; the two kept
// brushes are created once and reused.
HBRUSH CachedBrush(COLORREF colour) {
  static HBRUSH list = nullptr;
  static HBRUSH check = nullptr;
  if (colour == kListBackground) return KeptBrush(&list, kListBackground);
  if (colour == kCheckBackground) return KeptBrush(&check, kCheckBackground);
  return BackgroundBrush();
}

// Shared answer to the four WM_CTLCOLOR messages: sets the DC's text and background colours and
// returns the brush the control fills with.
LRESULT Colour(UINT message, WPARAM wParam, LPARAM lParam) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  SetTextColor(dc, kText);
  switch (message) {
    case WM_CTLCOLOREDIT:
      SetBkColor(dc, kBackground);
      return reinterpret_cast<LRESULT>(CachedBrush(kBackground));
    case WM_CTLCOLORLISTBOX:
      SetBkColor(dc, kListBackground);
      return reinterpret_cast<LRESULT>(CachedBrush(kListBackground));
    case WM_CTLCOLORBTN: {
      HWND button = reinterpret_cast<HWND>(lParam);
      // The Install and Remove buttons paint their whole face themselves; filling it here as
      // well can land after their drawing and leave a blank face.
      if ((GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
        return reinterpret_cast<LRESULT>(CachedBrush(kCheckBackground));
      }
      // Strips the visual style so the check box honours these colours, then fills its client area
      // so nothing light shows around the box.
      SetWindowTheme(button, nullptr, nullptr);
      SetBkColor(dc, kCheckBackground);
      RECT client;
      GetClientRect(button, &client);
      FillRect(dc, &client, CachedBrush(kCheckBackground));
      return reinterpret_cast<LRESULT>(CachedBrush(kCheckBackground));
    }
    // Transparent, so label text lies straight on the dark background.
    default:  // statics and the read-only folder field
      SetBkColor(dc, kBackground);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(CachedBrush(kBackground));
  }
}

// Repaints the visible "Update" buttons, whose face pulses.
void Pulse(HWND window) {
  // Finds Update buttons by their text. DrawActionButton picks the pulse colour by the same wcsstr
  // test, so the two must stay alike.
  for (int product = 0; product < core::kProductCount; ++product) {
    HWND install = GetDlgItem(window, RowId(product, kRowInstall));
    wchar_t text[64] = {};
    if (install && IsWindowVisible(install) && GetWindowTextW(install, text, 64) &&
        wcsstr(text, L"Update")) {
      // FALSE skips erasing: the owner-drawn face covers the whole button.
      InvalidateRect(install, nullptr, FALSE);
    }
  }
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The scaling code sees each message first; when it handles one, its result is returned and
  // nothing below runs.
  if (LRESULT result = 0; FollowScaleAndScreen(&gUi.main, message, wParam, lParam, &result)) {
    return result;
  }
  switch (message) {
    case WM_CREATE:
      Create(window);
      return 0;
    case WM_ERASEBKGND:
      return EraseDark(window, reinterpret_cast<HDC>(wParam));
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      PaintMainWindow(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintMainWindow(window, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const int part = (static_cast<int>(item->CtlID) - IDC_ROW_BASE) % 10;
      const bool row =
          item->CtlID >= IDC_ROW_BASE && item->CtlID < IDC_ROW_BASE + 10 * core::kProductCount;
      if (row && (part == kRowInstall || part == kRowRemove)) {
        DrawActionButton(item);
        // TRUE tells the system the item was drawn; unmatched items fall through to
        // DefWindowProcW.
        return 1;
      }
      if (row && part == kRowProgress) {
        DrawRowProgress(item);
        return 1;
      }
      if (row && part == kRowWhatsNew) {
        DrawWhatsNew(item);
        return 1;
      }
      break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return Colour(message, wParam, lParam);
    case WM_NCHITTEST:
      return DragHitTest(window, wParam, lParam, true);
    case WM_TIMER:
      if (wParam == kPulseTimer) Pulse(window);
      return 0;
    case WM_COMMAND:
      // The low word is the control id, or IDOK when Enter is pressed.
      DoCommand(window, LOWORD(wParam));
      return 0;
    case WM_DROPFILES:
      DropFiles(window, reinterpret_cast<HDROP>(wParam));
      return 0;
    case core::UM_SESSION_RESULT:
      SessionResult(window, wParam);
      return 0;
    case core::UM_SIGNED_IN:
      SignedIn(window);
      return 0;
    case core::UM_VERSIONS_RESULT:
      // The payload arrives as a unique_ptr, so each handler owns the posted object from here.
      VersionsResult(window, core::TakePayload<core::UM_VERSIONS_RESULT>(lParam));
      return 0;
    case core::UM_INSTALL_DONE:
      InstallDone(window, static_cast<int>(wParam),
                  core::TakePayload<core::UM_INSTALL_DONE>(lParam));
      return 0;
    case core::UM_ROW_PROGRESS:
      RowProgress(window, static_cast<int>(wParam),
                  core::TakePayload<core::UM_ROW_PROGRESS>(lParam));
      return 0;
    case core::UM_STATUS_LINE:
      // A null payload changes no status.
      if (std::unique_ptr<std::string> line = core::TakePayload<core::UM_STATUS_LINE>(lParam)) {
        SetStatus(window, *line);
      }
      return 0;
    case core::UM_UPDATE_PREVIEW:
      // wParam carries the product index.
      RefreshRow(window, static_cast<int>(wParam));
      return 0;
    case core::UM_MEDIA_UPDATED:
      MediaUpdated(window, core::TakePayload<core::UM_MEDIA_UPDATED>(lParam));
      return 0;
    case WM_CLOSE:
      // Quit decides whether to close; returning here keeps DefWindowProcW from destroying the
      // window on its own.
      Quit(window);
      return 0;
    case WM_ACTIVATE:
      // The keyboard starts at the first control that takes it, as in a dialog.
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // With a null start, GetNextDlgTabItem gives the first tab stop.
        if (!focus || !IsChild(window, focus)) SetFocus(GetNextDlgTabItem(window, nullptr, FALSE));
      }
      return 0;
    case WM_DESTROY:
      // Stops accepting drops, then ends the message loop.
      DragAcceptFiles(window, FALSE);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace ui
