// The main window built by its own window procedure, in this process (the Windows build,
// under Wine in CI): layout, rows after a versions reply, drops.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <objidl.h>

#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json_util.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/state.h"
#include "media/media_list.h"
#include "net/account.h"
#include "net/transport.h"
#include "packages/outcome.h"
#include "packages/range_plan.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/ui_text.h"
#include "ui/main_commands.h"
#include "ui/row_progress.h"
#include "ui/scale.h"
#include "ui/startup.h"
#include "ui/ui_state.h"
#include "ui/window_text.h"

using namespace core;
using namespace net;
using namespace media;
using namespace packages;

using namespace testing_support;

namespace {

// Shown by its own style (the window itself stays hidden in these tests).
bool Shown(HWND window, int id) {
  return (GetWindowLongW(GetDlgItem(window, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

RECT Placement(HWND window, int id) {
  HWND child = GetDlgItem(window, id);
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallerState();
    ReplaceCustomMedia({});
    UseAppDataFolder(dir_.Join("Roaming"));
    env_.Set("LOCALAPPDATA", dir_.Join("Local"));
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
    // As the program makes them: its fonts and banner, both windows, hidden.
    ui::PrepareLook(GetModuleHandleW(nullptr));
    ui::CreateInstallerWindows(GetModuleHandleW(nullptr));
    window_ = static_cast<HWND>(gState.mainWindow);
  }
  void TearDown() override {
    DestroyWindow(window_);
    DestroyWindow(static_cast<HWND>(gState.loginWindow));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    env_.Restore();
    ResetInstallerState();
    Gdiplus::GdiplusShutdown(gdiplus_);
  }
  TempDir dir_;
  EnvOverrides env_;
  HWND window_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
};

}  // namespace

// Where the layout puts some controls at 96 dpi (100 %), in client coordinates.
struct LayoutCase {
  int id;
  RECT want;
  // Where a check box may widen to at other scales, for its text.
  int widenTo = 0;
};
const LayoutCase kLayoutCases[] = {
    {ui::IDC_SIGN_OUT, {898, 127, 978, 149}},
    {ui::IDC_FOLDER, {22, 178, 820, 200}},
    {ui::IDC_CLOSE, {948, 754, 1022, 778}},
    {ui::IDC_STATUS, {22, 758, 938, 776}},
    {ui::RowId(0, 0), {22, 262, 132, 286}},
    {ui::RowId(1, 5), {22, 488, 978, 506}},
    {ui::RowId(2, 2), {22, 688, 978, 706}},
    {ui::IDC_VOICE_BASE + 15, {281, 434, 358, 454}, 364},
    {ui::IDC_PROFILE_LIST, {378, 254, 673, 384}},
    {ui::IDC_HOTKEYS, {620, 428, 735, 452}},
    {ui::IDC_LOG, {741, 428, 791, 452}},
    // Ends before the profile list instead of reaching under it.
    {ui::IDC_OPT_TOWPLANE, {222, 329, 372, 349}},
};

TEST_F(MainWindowTest, LayoutFollowsTheTables) {
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 1044);
  EXPECT_EQ(client.bottom, 790);
  for (const LayoutCase& c : kLayoutCases) {
    const RECT r = Placement(window_, c.id);
    EXPECT_EQ(r.left, c.want.left) << c.id;
    EXPECT_EQ(r.top, c.want.top) << c.id;
    EXPECT_EQ(r.right, c.want.right) << c.id;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.id;
  }
  EXPECT_EQ(Text(window_, ui::IDC_VOICE_BASE + 15), "Japanese");
  EXPECT_EQ(IsDlgButtonChecked(window_, ui::IDC_OPT_MEDIA), BST_CHECKED);
}

// Moved to a monitor of another scale, the window is laid out again at that scale (as
// Windows tells it, whatever the scale it started at), and back at 100 % exactly as before.
TEST_F(MainWindowTest, AMoveToAnotherScaleLaysTheWindowOutAgain) {
  // A name longer than its column: the box widens to the column's gap and no further.
  HWND hindi = GetDlgItem(window_, ui::IDC_VOICE_BASE + 14);
  SetWindowTextW(hindi, L"Hindi, with a name far longer than its column");
  for (const int dpi : {120, 144, 192, 96}) {
    RECT suggested = {40, 30, 1000, 900};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT client;
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, MulDiv(1044, dpi, 96)) << dpi;
    EXPECT_EQ(client.bottom, MulDiv(790, dpi, 96)) << dpi;
    RECT outer;
    GetWindowRect(window_, &outer);
    EXPECT_EQ(outer.left, 40) << "at the place Windows suggests";
    EXPECT_EQ(outer.top, 30);
    for (const LayoutCase& c : kLayoutCases) {
      const RECT r = Placement(window_, c.id);
      EXPECT_NEAR(r.left, MulDiv(c.want.left, dpi, 96), 1) << c.id << " at " << dpi;
      EXPECT_NEAR(r.top, MulDiv(c.want.top, dpi, 96), 1) << c.id << " at " << dpi;
      if (c.widenTo) {
        EXPECT_GE(r.right, MulDiv(c.want.right, dpi, 96) - 1) << c.id << " at " << dpi;
        EXPECT_LE(r.right, MulDiv(c.widenTo, dpi, 96) + 1) << c.id << " at " << dpi;
      } else {
        EXPECT_NEAR(r.right, MulDiv(c.want.right, dpi, 96), 1) << c.id << " at " << dpi;
      }
      EXPECT_NEAR(r.bottom, MulDiv(c.want.bottom, dpi, 96), 1) << c.id << " at " << dpi;
    }
    // The text is made at the scale's size, bold where the layout says.
    for (const auto& [id, weight] :
         {std::pair{ui::IDC_FOLDER, FW_NORMAL}, std::pair{ui::RowId(1, ui::kRowTitle), 600}}) {
      LOGFONTW font = {};
      GetObjectW(reinterpret_cast<HFONT>(SendDlgItemMessageW(window_, id, WM_GETFONT, 0, 0)),
                 sizeof font, &font);
      EXPECT_EQ(font.lfHeight, MulDiv(15, dpi, 96)) << id << " at " << dpi;
      EXPECT_EQ(font.lfWeight, weight) << id;
    }
    EXPECT_NEAR(Placement(window_, ui::IDC_VOICE_BASE + 14).right, MulDiv(196 + 83, dpi, 96), 1)
        << dpi;
    // The title bar's icon loaded at the scale's size, not stretched from another.
    ICONINFO icon = {};
    ASSERT_TRUE(GetIconInfo(
        reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0)), &icon));
    BITMAP bitmap = {};
    GetObjectW(icon.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetricsForDpi(SM_CXSMICON, dpi)) << dpi;
    DeleteObject(icon.hbmColor);
    DeleteObject(icon.hbmMask);
  }
  for (const LayoutCase& c : kLayoutCases) {
    const RECT r = Placement(window_, c.id);
    EXPECT_TRUE(EqualRect(&r, &c.want)) << c.id << " back at 96 dpi";
  }
}

// A window taller than its screen keeps its title bar on the screen, where it can be moved.
TEST_F(MainWindowTest, AWindowTallerThanTheScreenKeepsItsTitleBarOnIt) {
  ui::gUi.main.clientHeight = 4000;
  ui::CenterWindow(&ui::gUi.main);
  RECT outer;
  GetWindowRect(window_, &outer);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_GE(outer.top, monitor.rcWork.top);
}

// The scale a layout is made at where the monitor's would not fit: the largest that does.
TEST(FittingDpi, TheLargestScaleThatFitsTheWorkArea) {
  const SIZE client = {1044, 790};
  const struct {
    int monitorDpi;
    SIZE work;
    SIZE frame;
    int want;
  } cases[] = {
      {96, {1920, 1040}, {16, 39}, 96},  // fits: today's layout
      {144, {2560, 1400}, {16, 39}, 144},
      {144, {1920, 1080}, {0, 0}, 131},   // 790 * 131 / 96 = 1078; at 132 it is 1086
      {96, {1366, 768}, {16, 39}, 88},    // 724 + 39 = 763; at 89 it is 771
      {192, {1280, 680}, {16, 39}, 77},   // the smallest screen we support
      {120, {1100, 5000}, {16, 39}, 99},  // too wide: 1044 * 99 / 96 + 16 = 1092
      {96, {640, 480}, {16, 39}, ui::kSmallestFittingDpi},
      {60, {640, 480}, {16, 39}, 60},  // never larger than the monitor's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::FittingDpi(client, c.frame, c.monitorDpi, c.work), c.want)
        << c.monitorDpi << " dpi in " << c.work.cx << "x" << c.work.cy;
  }
}

// Moved to a monitor where the layout at its scale would not fit, or suggested a place that
// runs off the screen: laid out at a scale that fits, and moved into the work area.
TEST_F(MainWindowTest, AMoveKeepsTheWindowOnTheScreen) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  for (const int dpi : {144, 192, 288}) {
    RECT suggested = {work.right - 300, work.bottom - 200, work.right + 1500, work.bottom + 1100};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT outer;
    GetWindowRect(window_, &outer);
    EXPECT_GE(outer.left, work.left) << dpi;
    EXPECT_GE(outer.top, work.top) << dpi;
    EXPECT_LE(outer.right, work.right) << dpi;
    EXPECT_LE(outer.bottom, work.bottom) << dpi;
    RECT client;
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, MulDiv(1044, ui::gUi.main.dpi, 96)) << dpi;
    EXPECT_LE(ui::gUi.main.dpi, dpi);
    // The fonts follow the scale the layout is made at.
    LOGFONTW font = {};
    GetObjectW(
        reinterpret_cast<HFONT>(SendDlgItemMessageW(window_, ui::IDC_FOLDER, WM_GETFONT, 0, 0)),
        sizeof font, &font);
    EXPECT_EQ(font.lfHeight, MulDiv(15, ui::gUi.main.dpi, 96)) << dpi;
  }
  EXPECT_LT(ui::gUi.main.dpi, 288) << "at 300 % the layout is larger than this screen";
  // A change of the work area (a taskbar moved) lays it out again within the new one.
  ui::FollowScreenChange(&ui::gUi.main);
  RECT outer;
  GetWindowRect(window_, &outer);
  EXPECT_LE(outer.bottom, work.bottom);
}

namespace {

// The status control shows the whole text: measured in its own font, the text wrapped at
// its width takes no more than its height, and the control lies in its window.
void ExpectWholeText(HWND window, int id, const std::string& text, int dpi) {
  HWND control = GetDlgItem(window, id);
  RECT room;
  GetClientRect(control, &room);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  const std::wstring wide = Utf8ToWide(text);
  RECT needs = {0, 0, room.right, 0};
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &needs, DT_CALCRECT | DT_WORDBREAK);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  EXPECT_LE(needs.bottom, room.bottom) << dpi << " dpi: " << text;
  EXPECT_LE(needs.right, room.right) << dpi << " dpi: " << text;
  RECT client;
  GetClientRect(window, &client);
  const RECT at = Placement(window, id);
  EXPECT_LE(at.bottom, client.bottom) << dpi << " dpi: " << text;
}

}  // namespace

// Every text the status lines show, whole, at 100, 150 and 200 %: each failure of the
// outcome table (with long values where it has them), each connection failure, the plan
// lines; in the login window each sign-in text, its link moved below a second line.
TEST_F(MainWindowTest, EveryStatusTextFitsItsLine) {
  std::vector<std::string> mainTexts;
  InstallOutcome outcome;
  outcome.program = "FlightSimulator2024.exe";
  outcome.needed = 123456789012;
  outcome.available = 98765432109;
  outcome.code = 2147483647;
  outcome.path = "D:\\SteamLibrary\\steamapps\\common\\MSFS 2024\\Community\\.orvane_custmedia_tmp";
  outcome.installedVersion = "10.100.1000";
  outcome.announcedVersion = "10.100.1001";
  outcome.verdict = ArchiveVerdict::kLocalMismatch;
  outcome.fileError = platform::FileError::kInUse;
  for (int failure = 1; failure <= static_cast<int>(InstallFailure::kFolderStillExists);
       ++failure) {
    for (const bool kept : {false, true}) {
      outcome.failure = static_cast<InstallFailure>(failure);
      outcome.previousKept = kept;
      mainTexts.push_back(OutcomeText(outcome));
    }
  }
  outcome.failure = InstallFailure::kDownloadFailed;
  outcome.code = 0;
  std::vector<std::string> loginTexts = {"Incorrect username or password.",
                                         "Connection error. Please check your internet.",
                                         "Could not start the sign-in. Please try again.",
                                         "Session expired. Please sign in.",
                                         "Invalid server response.",
                                         "Signing in\u2026"};
  for (int failure = 1; failure <= static_cast<int>(platform::ConnectionFailure::kOther);
       ++failure) {
    outcome.connection = static_cast<platform::ConnectionFailure>(failure);
    mainTexts.push_back(OutcomeText(outcome));
    loginTexts.push_back(CannotReachText(outcome.connection));
  }
  for (const bool installed : {false, true}) {
    mainTexts.push_back(PlanText(installed, false, true, 987654321, 9876543210));
    mainTexts.push_back(PlanText(installed, true, true, 65432, 9876543210));
  }
  HWND login = static_cast<HWND>(gState.loginWindow);
  for (const int dpi : {96, 144, 192}) {
    for (HWND window : {window_, login}) {
      RECT suggested = {0, 0, 100, 100};
      SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    }
    for (const std::string& text : mainTexts) {
      ui::SetStatus(window_, text);
      ExpectWholeText(window_, ui::IDC_STATUS, text, dpi);
    }
    for (const std::string& text : loginTexts) {
      ui::SetLoginStatus(login, text);
      ExpectWholeText(login, ui::IDC_LOGIN_STATUS, text, dpi);
      EXPECT_GE(Placement(login, ui::IDC_ACCOUNT_LINK).top,
                Placement(login, ui::IDC_LOGIN_STATUS).bottom)
          << dpi << " dpi: the link below " << text;
    }
  }
  // One line again, everything where the layout puts it.
  ui::SetLoginStatus(login, "Enter username and password.");
  EXPECT_EQ(Placement(login, ui::IDC_ACCOUNT_LINK).top, MulDiv(358, ui::gUi.login.dpi, 96));
}

TEST_F(MainWindowTest, RowsAfterAVersionsReply) {
  gState.community = dir_.MakeDir("Community");
  dir_.WriteFile("Community/voraruravovi-airport-qvtr-brindlemoor/manifest.json",
                 "{\"package_version\": \"1.0.3\"}");
  dir_.WriteFile("Community/voraruravovi-nimbra-t1/manifest.json", "{\"version\": \"1.0\"}");
  SendMessageW(
      window_, UM_VERSIONS_RESULT, 0,
      reinterpret_cast<LPARAM>(new Json(
          {{"calyra_version", "1.2.0"}, {"qvtr_version", "1.0.3"}, {"nimbra_version", 5}})));
  EXPECT_EQ(Text(window_, ui::RowId(0, ui::kRowInstall)), "Install");
  EXPECT_EQ(Text(window_, ui::RowId(0, ui::kRowStatus)), "Not installed");
  EXPECT_FALSE(Shown(window_, ui::RowId(1, ui::kRowInstall)))
      << "an airport that is up to date has no Install button";
  EXPECT_EQ(Text(window_, ui::RowId(1, ui::kRowInstalled)), "Installed: v1.0.3");
  EXPECT_EQ(Text(window_, ui::RowId(1, ui::kRowStatus)), "Up to date");
  EXPECT_EQ(Text(window_, ui::RowId(2, ui::kRowStatus)), "") << "a number is no version";

  // An update for the glider pulses; an unreadable manifest still counts as installed.
  dir_.WriteFile("Community/voraruravovi-calyra2/manifest.json", "{\"package_version\": \"1.0\"}");
  dir_.WriteFile("Community/voraruravovi-nimbra-t1/manifest.json", "not json");
  SendMessageW(
      window_, UM_VERSIONS_RESULT, 0,
      reinterpret_cast<LPARAM>(new Json(
          {{"calyra_version", "1.2.0"}, {"qvtr_version", "1.0.3"}, {"nimbra_version", "1.1.0"}})));
  EXPECT_EQ(Text(window_, ui::RowId(0, ui::kRowInstall)), "Update Installation");
  EXPECT_EQ(Text(window_, ui::RowId(0, ui::kRowStatus)), "New: v1.2.0");
  EXPECT_EQ(Text(window_, ui::RowId(2, ui::kRowInstalled)), "Installed");
  EXPECT_FALSE(Shown(window_, ui::RowId(2, ui::kRowInstall)));
  EXPECT_TRUE(Shown(window_, ui::RowId(2, ui::kRowRemove)));

  // An update an install found not served yet is offered again by the next versions reply.
  gState.notServedVersions[0] = "1.2.0";
  ui::RefreshRow(window_, 0);
  EXPECT_EQ(Text(window_, ui::RowId(0, ui::kRowInstall)), "Reinstall");
  SendMessageW(
      window_, UM_VERSIONS_RESULT, 0,
      reinterpret_cast<LPARAM>(new Json(
          {{"calyra_version", "1.2.0"}, {"qvtr_version", "1.0.3"}, {"nimbra_version", "1.1.0"}})));
  EXPECT_EQ(Text(window_, ui::RowId(0, ui::kRowInstall)), "Update Installation");

  // Not an object: no crash, nothing known.
  SendMessageW(window_, UM_VERSIONS_RESULT, 0, reinterpret_cast<LPARAM>(new Json(Json::array())));
  SendMessageW(window_, UM_VERSIONS_RESULT, 0, 0);
  EXPECT_EQ(Text(window_, ui::IDC_STATUS), "");
}

TEST_F(MainWindowTest, DropsOfProfilesAndTracks) {
  StartLog(dir_.Join("logs"));
  const std::wstring track = Utf8ToWide(dir_.WriteFile("Track.MP3", "x"));
  const std::wstring profile = Utf8ToWide(dir_.WriteFile(
      "p.orvprofile", "{\"format\": \"orvane-calyra2-profile\", \"name\": \"Dropped\"}"));
  std::wstring upper = track;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({profile, track, upper})),
               0);
  ASSERT_EQ(CustomMediaSnapshot().size(), 1u) << "the same path in other letters is added once";
  EXPECT_EQ(CustomMediaSnapshot()[0].title, "Track");
  HWND media = GetDlgItem(window_, ui::IDC_MEDIA_LIST);
  EXPECT_EQ(SendMessageW(media, LB_GETCOUNT, 0, 0), 1);
  wchar_t entry[64] = {};
  SendMessageW(GetDlgItem(window_, ui::IDC_PROFILE_LIST), LB_GETTEXT, 0,
               reinterpret_cast<LPARAM>(entry));
  EXPECT_EQ(WideToUtf8(entry), "Profile1: Dropped");
  EXPECT_EQ(Text(window_, ui::IDC_STATUS),
            "Imported 'Dropped' to slot P1. Restart flight or switch profiles in sim.")
      << "without a Community folder the tracks are stored, nothing is started";

  SendMessageW(window_, WM_COMMAND, ui::RowId(1, ui::kRowInstall), 0);
  EXPECT_EQ(Text(window_, ui::IDC_STATUS), "Set your MSFS Community folder first.");
  EXPECT_EQ(gState.busy[1].load(), 0);

  // What was refused, with its path, in the log: a folder, a file of no known kind, a
  // profile that is none.
  const std::wstring folder = Utf8ToWide(dir_.MakeDir("Tracks"));
  const std::wstring notes = Utf8ToWide(dir_.WriteFile("notes.txt", "x"));
  const std::wstring broken = Utf8ToWide(dir_.WriteFile("broken.orvprofile", "{"));
  SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({folder, notes, broken})),
               0);
  StopLog();
  const std::string log = ReadBytes(dir_.Join("logs/orvane.log"));
  for (const std::string& line :
       {"INFO profiles: import of " + platform::NativePath(WideToUtf8(profile)) +
            ": Imported 'Dropped' to slot P1.",
        "WARN drop: folder " + platform::NativePath(WideToUtf8(folder)) + " refused",
        "WARN drop: file " + platform::NativePath(WideToUtf8(notes)) + " ignored",
        "WARN profiles: import of " + platform::NativePath(WideToUtf8(broken)) + ": "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

namespace {

double Luminance(COLORREF colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(colour)) + 0.7152 * channel(GetGValue(colour)) +
         0.0722 * channel(GetBValue(colour));
}

double Contrast(COLORREF a, COLORREF b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// An owner-drawn control as the window draws it (its own WM_DRAWITEM), into a bitmap.
struct Rendering {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // The colour in the columns [from, to) that stands out most from `background`: the core
  // of the text's strokes.
  COLORREF TextOn(COLORREF background, int from, int to) const {
    COLORREF best = background;
    for (int y = 0; y < height; ++y) {
      for (int x = std::max(from, 0); x < std::min(to, width); ++x) {
        if (Contrast(At(x, y), background) > Contrast(best, background)) best = At(x, y);
      }
    }
    return best;
  }
};

Rendering Render(HWND window, int id) {
  HWND control = GetDlgItem(window, id);
  RECT rect;
  GetClientRect(control, &rect);
  Rendering out;
  out.width = rect.right;
  out.height = rect.bottom;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, out.width, out.height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  DRAWITEMSTRUCT item = {};
  item.CtlType = ODT_STATIC;
  item.CtlID = static_cast<UINT>(id);
  item.itemAction = ODA_DRAWENTIRE;
  item.hwndItem = control;
  item.hDC = dc;
  item.rcItem = rect;
  SendMessageW(window, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(GetPixel(dc, x, y));
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return out;
}

// Saves a rendering as a PNG file when screenshots were asked for (ORVANE_SCREENSHOT_DIR).
void SaveRendering(const Rendering& rendering, const char* name) {
  const std::string folder = GetEnv("ORVANE_SCREENSHOT_DIR");
  if (folder.empty()) return;
  Gdiplus::Bitmap picture(rendering.width, rendering.height, PixelFormat32bppRGB);
  for (int y = 0; y < rendering.height; ++y) {
    for (int x = 0; x < rendering.width; ++x) {
      const COLORREF c = rendering.At(x, y);
      picture.SetPixel(x, y, Gdiplus::Color(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
  }
  // The PNG encoder's class id.
  const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  EXPECT_EQ(picture.Save(Utf8ToWide(folder + "\\" + name).c_str(), &png, nullptr), Gdiplus::Ok);
}

}  // namespace

// Every line a row draws reads at 4.5 : 1 or better against what lies behind it: the
// download line over the empty track, a phase line (which keeps the bar's fill), and the
// pulsing update button's label from one end of the pulse to the other.
TEST_F(MainWindowTest, EveryLineOfTheRowsCanBeRead) {
  const COLORREF track = RGB(50, 50, 55);
  const COLORREF fill = RGB(70, 130, 220);
  const int bar = ui::RowId(0, ui::kRowProgress);
  SetDlgItemTextW(window_, bar, L"39% | 3 MB/s | 00:10 / ~00:20");
  Rendering line = Render(window_, bar);
  const int edge = line.width * 39 / 100;
  EXPECT_EQ(line.At(edge / 2, 1), fill);
  EXPECT_EQ(line.At(line.width - 2, 1), track);
  const double onTrack = Contrast(line.TextOn(track, edge + 1, line.width), track);
  const double onFill = Contrast(line.TextOn(fill, 0, edge), fill);
  EXPECT_GE(onTrack, 4.5) << "the part of the line beyond the fill";
  SaveRendering(line, "download-line.png");

  SetDlgItemTextW(window_, bar, L"Connection lost, resuming\u2026");
  line = Render(window_, bar);
  EXPECT_EQ(line.At(edge / 2, 1), fill) << "the phase line keeps the fill";
  const double phase = Contrast(line.TextOn(track, edge + 1, line.width), track);
  EXPECT_GE(phase, 4.5) << "a phase line";
  SaveRendering(line, "phase-line.png");

  // The pulse over two of its periods.
  const int button = ui::RowId(0, ui::kRowInstall);
  SetDlgItemTextW(window_, button, L"Update Installation");
  double worst = 100;
  int reddest = 0;
  int bluest = 0;
  for (int i = 0; i < 60; ++i) {
    const Rendering face = Render(window_, button);
    const COLORREF background = face.At(4, 4);
    reddest = std::max(reddest, static_cast<int>(GetRValue(background)));
    bluest = std::max(bluest, static_cast<int>(GetBValue(background)));
    worst = std::min(worst, Contrast(face.TextOn(background, 6, face.width - 6), background));
    Sleep(50);
  }
  EXPECT_GE(reddest, 240) << "the yellow end was seen";
  EXPECT_GE(bluest, 200) << "the blue end was seen";
  EXPECT_GE(worst, 4.5) << "the pulse's label at its worst";
  std::printf(
      "contrast: download line on the track %.1f, on the fill %.1f; phase line %.1f; "
      "pulse label at its worst %.1f\n",
      onTrack, onFill, phase, worst);
}

TEST(ProgressText, EachCallPostsOneLineForItsRow) {
  platform::WindowId sink = platform::CreateMessageSink();
  ProgressMeter meter(sink, 2, ProgressMeter::Clock::now());
  ui::FormatProgressText(meter, 5, 1u << 20, 20u << 20, 0);
  platform::PostedMessage message;
  ASSERT_TRUE(platform::WaitForPosted(sink, 1000, &message));
  EXPECT_EQ(message.message, UM_ROW_PROGRESS);
  EXPECT_EQ(message.wParam, 2u);
  std::unique_ptr<InstallPhase> phase = TakePayload<UM_ROW_PROGRESS>(message.payload);
  EXPECT_EQ(phase->state, InstallState::kDownloading) << "a download line offers Pause";
  EXPECT_EQ(phase->line.substr(0, 5), "5% | ");
  EXPECT_FALSE(platform::WaitForPosted(sink, 50, &message));
  platform::DestroyMessageSink(sink);
}
