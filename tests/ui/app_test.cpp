// The program as a user starts it. This binary runs itself with "--app" as the program (the
// whole start-up, against the local vendor server) and watches that child from outside:
// through its windows, the server's request log and the pixels on the screen.
//
// With ORVANE_SCREENSHOT_DIR set, the captures are also saved there as PNG files.
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/state.h"
#include "core/version.h"
#include "net/transport.h"
#include "packages/install.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/win32/handles.h"
#include "support/temp_dir.h"
#include "support/ui_text.h"
#include "support/vendor_server.h"
#include "ui/look.h"
#include "ui/startup.h"
#include "ui/ui_state.h"

using namespace core;
using namespace net;

using namespace testing_support;

namespace {

// The child's side: the program, with the origin and app-data folder the test chose.
int RunApp() {
  Transport().origin = GetEnv("ORVANE_TEST_ORIGIN");
  UseAppDataFolder(GetEnv("ORVANE_TEST_APPDATA"));
  return ui::RunStartup(GetModuleHandleW(nullptr));
}

bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// A top-level window of the process with this class (and caption, when given).
HWND FindProcessWindow(DWORD process, const wchar_t* className, const wchar_t* caption = nullptr) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, className, caption)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process) return window;
  }
  return nullptr;
}

// The colour on the screen at a client point of the window.
COLORREF ScreenColour(HWND window, int x, int y) {
  POINT point = {x, y};
  ClientToScreen(window, &point);
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, point.x, point.y);
  ReleaseDC(nullptr, screen);
  return colour;
}

bool Near(COLORREF a, COLORREF b, int tolerance = 6) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::string Rgb(COLORREF colour) {
  return std::to_string(GetRValue(colour)) + "," + std::to_string(GetGValue(colour)) + "," +
         std::to_string(GetBValue(colour));
}

// Waits until the screen shows the colour at the point (the child paints in its own time).
::testing::AssertionResult ShowsColour(HWND window, int x, int y, COLORREF expected) {
  COLORREF seen = 0;
  if (WaitFor([&] { return Near(seen = ScreenColour(window, x, y), expected); }, 10)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") the screen shows "
                                       << Rgb(seen) << ", not " << Rgb(expected);
}

// A control's rectangle in its parent's client coordinates.
RECT ControlRect(HWND parent, int id) {
  RECT rect = {};
  GetWindowRect(GetDlgItem(parent, id), &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The window's client area as the screen shows it (BGRX pixels, rows top down).
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool Shows(COLORREF colour) const {
    for (uint32_t pixel : pixels) {
      if (Near(RGB(pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF), colour)) return true;
    }
    return false;
  }
};

// The colour of a captured pixel, in client coordinates.
COLORREF PixelAt(const Capture& capture, LONG x, LONG y) {
  const uint32_t pixel = capture.pixels[static_cast<size_t>(y) * capture.width + x];
  return RGB(pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF);
}

Capture CaptureClient(HWND window) {
  Capture capture;
  RECT client;
  GetClientRect(window, &client);
  capture.width = client.right;
  capture.height = client.bottom;
  capture.pixels.resize(static_cast<size_t>(capture.width) * capture.height);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, capture.width, capture.height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, capture.width, capture.height, screen, origin.x, origin.y, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, capture.height, capture.pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return capture;
}

// A capture once two looks a moment apart agree: the child paints in its own time.
Capture SettledCapture(HWND window) {
  Capture last = CaptureClient(window);
  for (int i = 0; i < 50; ++i) {
    Sleep(200);
    Capture next = CaptureClient(window);
    if (next.pixels == last.pixels) return next;
    last = std::move(next);
  }
  return last;
}

// Saves a capture as a PNG file when screenshots were asked for.
void SaveScreenshot(const Capture& capture, const char* name) {
  const std::string folder = GetEnv("ORVANE_SCREENSHOT_DIR");
  if (folder.empty()) return;
  Gdiplus::Bitmap picture(capture.width, capture.height, capture.width * 4, PixelFormat32bppRGB,
                          reinterpret_cast<BYTE*>(const_cast<uint32_t*>(capture.pixels.data())));
  // The PNG encoder's class id.
  const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  const std::wstring path = Utf8ToWide(folder + "\\" + name);
  EXPECT_EQ(picture.Save(path.c_str(), &png, nullptr), Gdiplus::Ok) << name;
}

class AppTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    if (HasFatalFailure()) return;
    appData_ = dir_.MakeDir("Roaming");
    UseAppDataFolder(appData_);
    community_ = dir_.MakeDir("Community");
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
  }
  void TearDown() override {
    if (child_.hProcess) {
      if (WaitForSingleObject(child_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(child_.hProcess, 1);
        WaitForSingleObject(child_.hProcess, 10000);
      }
      CloseHandle(child_.hProcess);
      CloseHandle(child_.hThread);
    }
    Gdiplus::GdiplusShutdown(gdiplus_);
    VendorServerTest::TearDown();
  }

  // Saves the settings the child starts with: the Community folder and, when given, a session.
  void SaveStartSettings(const std::string& token) {
    gState.community = community_;
    gState.token = token;
    gState.username = token.empty() ? "" : "Demo Pilot";
    gState.savedUser = "demo";
    gState.rememberMe = true;
    SaveSettings();
  }

  void Launch() {
    env_.Set("ORVANE_TEST_APPDATA", appData_);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --app";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Wine has been seen to refuse a process start once in some thirty runs; a second try
    // tells that apart from a program that can't start.
    std::string errors;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &child_)) {
        return;
      }
      errors += " " + std::to_string(GetLastError());
      Sleep(1000);
    }
    FAIL() << "the program did not start, errors" << errors;
  }

  // The child's window of this class once it is visible.
  HWND VisibleWindow(const wchar_t* className) {
    HWND window = nullptr;
    WaitFor([&] {
      window = FindProcessWindow(child_.dwProcessId, className);
      return window && IsWindowVisible(window);
    });
    return window && IsWindowVisible(window) ? window : nullptr;
  }

  // Closes the program as the user would and expects it to end.
  void CloseApp(HWND main) {
    PostMessageW(main, WM_COMMAND, ui::IDC_CLOSE, 0);
    EXPECT_EQ(WaitForSingleObject(child_.hProcess, 20000), WAIT_OBJECT_0) << "the program ends";
  }

  // Closes the program from its login window, as the user would, and expects it to end.
  void CloseFromLogin(HWND login) {
    SendMessageTimeoutW(login, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, nullptr);
    EXPECT_EQ(WaitForSingleObject(child_.hProcess, 20000), WAIT_OBJECT_0) << "the program ends";
  }

  // The support log from the program's last start on (the prefix's log holds earlier ones);
  // empty when no start is in it.
  static std::string LogOfLastStart() {
    const std::string log = ReadBytes(platform::UserStateFolder() + "\\orvane\\orvane.log");
    const size_t began = log.rfind("INFO start: Orvane Installer ");
    return began == std::string::npos ? "" : log.substr(began);
  }

  // Starts the program with a saved session and, from its row, a first install of the
  // glider (8 MB more than usual) whose download the server sends at `rate` bytes a second;
  // `main` is the main window once the row's bar shows a percentage.
  void StartSlowGliderInstall(int rate, HWND* main) {
    const std::string token = IssueToken("demo");
    PadArchive("calyra", 8);
    AddFault({{"endpoint", "download"}, {"mode", "slow"}, {"rate", rate}});
    SaveStartSettings(token);
    ASSERT_NO_FATAL_FAILURE(Launch());
    *main = VisibleWindow(L"ORVI_Main");
    ASSERT_NE(*main, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Text(*main, ui::RowId(0, ui::kRowInstall)) == "Install"; }));
    PostMessageW(*main, WM_COMMAND, ui::RowId(0, ui::kRowInstall), 0);
    ASSERT_TRUE(WaitFor([&] {
      return Text(*main, ui::RowId(0, ui::kRowProgress)).find('%') != std::string::npos;
    }));
  }

  // The control that has the keyboard focus in the program.
  HWND Focus() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(child_.dwThreadId, &info) ? info.hwndFocus : nullptr;
  }

  // Key presses as the message loop receives them from the keyboard.
  void PressKey(HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  }

  void Type(HWND target, const std::wstring& text) {
    for (wchar_t c : text) PostMessageW(target, WM_CHAR, c, 1);
  }

  TempDir dir_;
  EnvOverrides env_;
  std::string appData_;
  std::string community_;
  PROCESS_INFORMATION child_ = {};
  ULONG_PTR gdiplus_ = 0;
};

}  // namespace

// The path every new user takes: no saved session, typing into the login window with the
// keyboard, then the main window, a notice and, after Sign Out, the login window again. Each
// is sampled on the screen: once the login window's link has painted, nothing may turn white.
TEST_F(AppTest, AFreshSignInStaysDarkAndWorksFromTheKeyboard) {
  SaveStartSettings("");
  gState.savedUser.clear();
  gState.rememberMe = false;
  SaveSettings();
  dir_.WriteFile("Community/voraruravovi-calyra2/manifest.json",
                 "{\"package_version\": \"0.9.0\"}");
  CreateDirectoryW(Utf8ToWide(community_ + "\\voraruravovi-airport-qvtr-brindlemoor").c_str(),
                   nullptr);
  ASSERT_NO_FATAL_FAILURE(Launch());
  HWND login = VisibleWindow(L"ORVI_Login");
  ASSERT_NE(login, nullptr);
  HWND user = GetDlgItem(login, ui::IDC_USERNAME);
  HWND password = GetDlgItem(login, ui::IDC_PASSWORD);
  ASSERT_TRUE(WaitFor([&] { return Focus() == user; }, 10)) << "the empty name field has the focus";
  const RECT link = ControlRect(login, ui::IDC_ACCOUNT_LINK);
  EXPECT_TRUE(ShowsColour(login, link.right - 2, link.bottom - 2, ui::kBackground));
  const Capture fresh = SettledCapture(login);
  SaveScreenshot(fresh, "login-window.png");

  // Tab walks the fields, the check box, the button and the link, then comes back.
  Type(user, L"demo");
  const int order[] = {ui::IDC_PASSWORD, ui::IDC_REMEMBER, ui::IDC_SIGN_IN, ui::IDC_ACCOUNT_LINK,
                       ui::IDC_USERNAME};
  for (int id : order) {
    PressKey(Focus(), VK_TAB);
    EXPECT_TRUE(WaitFor([&] { return Focus() == GetDlgItem(login, id); }, 5)) << "Tab to " << id;
  }
  EXPECT_TRUE(WaitFor([&] { return Text(login, ui::IDC_USERNAME) == "demo"; }, 5));
  PressKey(Focus(), VK_TAB);
  ASSERT_TRUE(WaitFor([&] { return Focus() == password; }, 5));

  // A wrong password, sent with Enter: the refusal in light text on the dark background.
  Type(password, L"wrong");
  PressKey(password, VK_RETURN);
  ASSERT_TRUE(WaitFor([&] {
    return Text(login, ui::IDC_LOGIN_STATUS) == "Incorrect username or password.";
  })) << Text(login, ui::IDC_LOGIN_STATUS);
  const RECT status = ControlRect(login, ui::IDC_LOGIN_STATUS);
  EXPECT_TRUE(ShowsColour(login, status.left + 2, status.top + 2, ui::kBackground));
  const RECT field = ControlRect(login, ui::IDC_PASSWORD);
  EXPECT_TRUE(ShowsColour(login, field.right - 6, (field.top + field.bottom) / 2, ui::kBackground));
  EXPECT_TRUE(SettledCapture(login).Shows(ui::kText));

  SendMessageW(password, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  Type(password, L"glide-2024");
  PressKey(password, VK_RETURN);
  HWND main = VisibleWindow(L"ORVI_Main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Text(main, ui::RowId(2, ui::kRowStatus)) == "Not installed"; }));
  // The session the program saved (Remember me is off: the token alone).
  ASSERT_TRUE(LoadSettings());
  const std::string token = gState.token;

  // The background, a label, a check box and the status line, as the screen shows them.
  const RECT list = ControlRect(main, ui::IDC_MEDIA_LIST);
  EXPECT_TRUE(ShowsColour(main, 5, (list.top + list.bottom) / 2, ui::kBackground));
  const RECT signedIn = ControlRect(main, ui::IDC_SIGNED_IN);
  EXPECT_TRUE(ShowsColour(main, signedIn.right - 3, signedIn.top + 3, ui::kBackground));
  const RECT folder = ControlRect(main, ui::IDC_FOLDER);
  EXPECT_TRUE(
      ShowsColour(main, folder.right - 6, (folder.top + folder.bottom) / 2, ui::kBackground));
  const RECT voice = ControlRect(main, ui::IDC_VOICE_BASE);
  EXPECT_TRUE(ShowsColour(main, voice.right - 3, voice.top + 3, ui::kBackground));
  SaveScreenshot(SettledCapture(main), "main-window.png");

  // A voice ticked off from the keyboard (Tab to it, Space): its box shows the tick, then
  // none, and it keeps the focus rectangle.
  HWND english = GetDlgItem(main, ui::IDC_VOICE_BASE);
  for (int presses = 0; presses < 60 && Focus() != english; ++presses) {
    HWND before = Focus();
    PressKey(before ? before : main, VK_TAB);
    WaitFor([&] { return Focus() != before; }, 2);
  }
  ASSERT_EQ(Focus(), english) << "Tab reaches the voice";
  // Dark ink of the tick inside the box (the box is light; its 1 px border left out).
  const auto tickInk = [&] {
    const Capture shown = SettledCapture(main);
    const int size = 13;  // at 100 %
    const LONG top = (voice.top + voice.bottom - size) / 2;
    int ink = 0;
    for (LONG y = top + 2; y < top + size - 2; ++y) {
      for (LONG x = voice.left + 2; x < voice.left + size - 2; ++x) {
        const COLORREF pixel = PixelAt(shown, x, y);
        if (GetRValue(pixel) < 100 && GetGValue(pixel) < 100 && GetBValue(pixel) < 100) ++ink;
      }
    }
    return ink;
  };
  EXPECT_GT(tickInk(), 5) << "ticked";
  PressKey(english, VK_SPACE);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(english, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));
  EXPECT_EQ(tickInk(), 0) << "the tick gone as the key is let go";
  SaveScreenshot(SettledCapture(main), "voice-unticked.png");
  PressKey(english, VK_SPACE);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(english, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  EXPECT_GT(tickInk(), 5) << "ticked again";

  SendMessageW(GetDlgItem(main, ui::IDC_STATUS), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(L"Status"));
  InvalidateRect(GetDlgItem(main, ui::IDC_STATUS), nullptr, TRUE);
  const RECT line = ControlRect(main, ui::IDC_STATUS);
  EXPECT_TRUE(ShowsColour(main, line.right - 3, line.top + 3, ui::kBackground));
  EXPECT_TRUE(ShowsColour(main, line.left + 1, line.top + 1, ui::kBackground));

  PostMessageW(main, WM_COMMAND, ui::RowId(1, ui::kRowRemove), 0);
  HWND notice = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    notice = FindProcessWindow(child_.dwProcessId, L"#32770", L"Confirm");
    return notice && IsWindowVisible(notice);
  }));
  EXPECT_TRUE(ShowsColour(notice, 3, 3, ui::kBackground));
  const Capture asked = SettledCapture(notice);
  EXPECT_TRUE(asked.Shows(ui::kText)) << "the question in light text";
  SaveScreenshot(asked, "notice.png");
  PostMessageW(notice, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(notice); }));

  // Sign Out brings the login window back, still dark.
  PostMessageW(main, WM_COMMAND, ui::IDC_SIGN_OUT, 0);
  ASSERT_EQ(VisibleWindow(L"ORVI_Login"), login);
  EXPECT_TRUE(ShowsColour(login, field.right - 6, (field.top + field.bottom) / 2, ui::kBackground));
  const RECT name = ControlRect(login, ui::IDC_USERNAME);
  EXPECT_TRUE(ShowsColour(login, name.right - 6, (name.top + name.bottom) / 2, ui::kBackground));
  EXPECT_TRUE(ShowsColour(login, link.right - 2, link.bottom - 2, ui::kBackground));
  CloseFromLogin(login);

  // The session in the support log, in the order the user went through it, without the
  // password or the token the program held while signed in.
  const std::string log = LogOfLastStart();
  const std::vector<std::string> steps = {
      "INFO start: settings read from ",
      "INFO start: Community folder from the settings: ",
      "WARN account: sign-in as demo refused: Incorrect username or password.",
      "INFO net: POST /wp-json/",
      "INFO account: signed in as demo",
      "INFO net: GET /wp-json/calyra2/v1/versions: 200",
      "INFO shown: Confirm: Remove QVTR Airport \xE2\x80\x94 Brindlemoor from your Community "
      "folder? (answer 7)",
      "INFO account: signed out",
      "INFO start: the program ends",
  };
  EXPECT_EQ(MissingInOrder(log, steps), "") << log;
  EXPECT_EQ(log.find("glide-2024"), std::string::npos) << "never the password";
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(log.find(token), std::string::npos) << "never the token";
}

// The very first start: no settings yet, and the log says where they will be.
TEST_F(AppTest, AFirstStartSaysInTheLogThatNothingWasSavedYet) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  HWND login = VisibleWindow(L"ORVI_Login");
  ASSERT_NE(login, nullptr);
  CloseFromLogin(login);
  const std::string log = LogOfLastStart();
  const std::vector<std::string> steps = {
      "INFO start: settings: none yet at " + appData_ + "\\orvane\\installer.json",
      "INFO start: Community folder from the settings: none",
      "INFO start: the program ends",
  };
  EXPECT_EQ(MissingInOrder(log, steps), "") << log;
}

TEST_F(AppTest, WithoutASessionTheLoginWindowComesFirst) {
  SaveStartSettings("");
  ASSERT_NO_FATAL_FAILURE(Launch());
  HWND login = VisibleWindow(L"ORVI_Login");
  ASSERT_NE(login, nullptr);
  HWND main = FindProcessWindow(child_.dwProcessId, L"ORVI_Main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_EQ(Text(login, ui::IDC_USERNAME), "demo") << "the saved user name is filled in";
  RECT client;
  GetClientRect(login, &client);
  EXPECT_EQ(client.right, 390);
  EXPECT_EQ(client.bottom, 500);

  EXPECT_TRUE(ShowsColour(login, 5, 5, ui::kHeaderBand));
  EXPECT_TRUE(ShowsColour(login, 5, 127, ui::kHeaderBand));
  EXPECT_TRUE(ShowsColour(login, 5, 128, ui::kHeaderRule));
  EXPECT_TRUE(ShowsColour(login, 5, client.bottom - 5, ui::kBackground));

  TerminateProcess(child_.hProcess, 0);
  EXPECT_TRUE(ServerRequests().empty()) << "no session, no request";
}

TEST_F(AppTest, ASavedSessionOpensTheMainWindowAndAsksForVersions) {
  const std::string token = IssueToken("demo");
  SaveStartSettings(token);
  // An older glider is installed: its row offers the update, whose button pulses.
  dir_.WriteFile("Community/voraruravovi-calyra2/manifest.json",
                 "{\"package_version\": \"0.9.0\"}");
  ResetServer();
  ASSERT_NO_FATAL_FAILURE(Launch());
  HWND main = VisibleWindow(L"ORVI_Main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsWindowVisible(FindProcessWindow(child_.dwProcessId, L"ORVI_Login")));
  EXPECT_TRUE(
      WaitFor([&] { return Text(main, ui::IDC_SIGNED_IN) == "Signed in as:  Demo Pilot"; }));
  ASSERT_TRUE(WaitFor([&] { return Text(main, ui::RowId(1, ui::kRowStatus)) == "Not installed"; }))
      << "the versions reply reached the rows";
  // The session is checked with the token; the versions are public.
  bool askedForVersions = false;
  bool checkedSession = false;
  for (const auto& request : ServerRequests()) {
    const std::string path = request.value("path", "");
    const std::string authorization = request["headers"].value("authorization", "");
    if (path.find("/versions") != std::string::npos) {
      askedForVersions = true;
      EXPECT_EQ(authorization, "");
    }
    if (path.find("/validate") != std::string::npos) {
      checkedSession = true;
      EXPECT_EQ(authorization, "Bearer " + token);
    }
  }
  EXPECT_TRUE(checkedSession);
  EXPECT_TRUE(askedForVersions);

  RECT client;
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 1044);
  EXPECT_EQ(client.bottom, 790);
  EXPECT_TRUE(ShowsColour(main, 5, 5, ui::kHeaderBand));
  EXPECT_TRUE(ShowsColour(main, 5, 120, ui::kHeaderRule));
  // Beside the custom media list: the background outside the glider's card, its outline,
  // and the background inside it.
  const RECT list = ControlRect(main, ui::IDC_MEDIA_LIST);
  const int y = (list.top + list.bottom) / 2;
  EXPECT_TRUE(ShowsColour(main, 5, y, ui::kBackground));
  EXPECT_TRUE(ShowsColour(main, 16, y, ui::kCardOutline));
  EXPECT_TRUE(ShowsColour(main, 1000, y, ui::kBackground));

  // The pulse: the update button's face changes colour while nothing else happens.
  EXPECT_EQ(Text(main, ui::RowId(0, ui::kRowInstall)), "Update Installation");
  const RECT button = ControlRect(main, ui::RowId(0, ui::kRowInstall));
  const int bx = button.left + 4;
  const int by = button.top + 4;
  const COLORREF first = ScreenColour(main, bx, by);
  EXPECT_TRUE(WaitFor([&] { return !Near(ScreenColour(main, bx, by), first, 2); }, 10))
      << "the face stayed " << Rgb(first);

  CloseApp(main);
  // The support log, where the platform keeps such files (this Wine prefix's local
  // application data), tells this start apart from others by its Community folder.
  const std::string log = ReadBytes(platform::UserStateFolder() + "\\orvane\\orvane.log");
  const size_t start = log.find("INFO start: Community folder from the settings: " + community_);
  ASSERT_NE(start, std::string::npos) << "this start is in the log";
  const size_t began = log.rfind("INFO start: Orvane Installer ", start);
  ASSERT_NE(began, std::string::npos);
  EXPECT_NE(log.find(" on Wine ", began), std::string::npos) << "the system it ran on";
  EXPECT_NE(log.find("INFO start: the program ends", start), std::string::npos);
}

TEST_F(AppTest, RemoveAsksInADarkNotice) {
  SaveStartSettings(IssueToken("demo"));
  const std::string airport = community_ + "\\voraruravovi-airport-qvtr-brindlemoor";
  CreateDirectoryW(Utf8ToWide(airport).c_str(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Launch());
  HWND main = VisibleWindow(L"ORVI_Main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(
      WaitFor([&] { return IsWindowVisible(GetDlgItem(main, ui::RowId(1, ui::kRowRemove))); }));

  PostMessageW(main, WM_COMMAND, ui::RowId(1, ui::kRowRemove), 0);
  HWND notice = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    notice = FindProcessWindow(child_.dwProcessId, L"#32770", L"Confirm");
    return notice && IsWindowVisible(notice);
  }));
  std::string question;
  for (HWND child = GetWindow(notice, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[256] = {};
    GetWindowTextW(child, text, 256);
    if (WideToUtf8(text).rfind("Remove ", 0) == 0) question = WideToUtf8(text);
  }
  EXPECT_EQ(question, "Remove QVTR Airport \xE2\x80\x94 Brindlemoor from your Community folder?");
  EXPECT_TRUE(ShowsColour(notice, 3, 3, ui::kBackground));
  EXPECT_TRUE(SettledCapture(notice).Shows(ui::kText)) << "the question in light text";

  PostMessageW(notice, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(notice); }));
  EXPECT_TRUE(GetFileAttributesW(Utf8ToWide(airport).c_str()) != INVALID_FILE_ATTRIBUTES)
      << "No keeps the product";
  CloseApp(main);
}

// An update that changed a few files, started as the user starts it: while the row downloads,
// the status line says how little it fetches, and the package ends updated.
TEST_F(AppTest, AnUpdateSaysWhatItSavesWhileItDownloads) {
  const std::string token = IssueToken("demo");
  const std::string glider = "voraruravovi-calyra2";
  PadArchive("calyra", 6);
  // Version A, installed by this process.
  gState.community = community_;
  gState.token = token;
  ASSERT_EQ(packages::InstallProduct(0, packages::InstallOptions(), nullptr), "");
  // The next version changes one file of 100 KB, sent slowly enough to be watched; the
  // installed version is older, so the row offers the update.
  std::string notes =
      "Vario tone fixed: the climb tone no longer stutters at low lift and the averager "
      "follows the new needle.\nTablet: a page for the tow release.";
  // Notes longer than any screen: every line is there to scroll to.
  for (int line = 3; line <= 120; ++line) notes += "\nFix " + std::to_string(line) + ".";
  EditArchive("calyra",
              {{"put",
                {{glider + "/SimObjects/changed.bin", {{"size", 100000}}},
                 {glider + "/manifest.json",
                  {{"text", nlohmann::json{{"package_version", "1.2.0"},
                                           {"release_notes",
                                            {{"neutral",
                                              {{"LastUpdate", notes},
                                               {"OlderHistory", "1.1.0: the winch launch."}}}}}}
                                .dump()}}}}}});
  dir_.WriteFile("Community/" + glider + "/manifest.json", "{\"package_version\": \"0.9.0\"}");
  AddFault({{"endpoint", "download"}, {"mode", "slow"}, {"rate", 40000}});
  SaveStartSettings(token);
  ASSERT_NO_FATAL_FAILURE(Launch());
  HWND main = VisibleWindow(L"ORVI_Main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(
      WaitFor([&] { return Text(main, ui::RowId(0, ui::kRowInstall)) == "Update Installation"; }));

  // What's new, read in the background: the notes' first line and the update's size in the
  // row, the whole notes a keyboard press away.
  HWND whatsNew = GetDlgItem(main, ui::RowId(0, ui::kRowWhatsNew));
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(whatsNew) != FALSE; }));
  const std::string row = Text(main, ui::RowId(0, ui::kRowWhatsNew));
  EXPECT_TRUE(row.starts_with("What's new: Vario tone fixed: the climb tone") &&
              row.find("\tUpdate: ") != std::string::npos)
      << row;
  const RECT shown = ControlRect(main, ui::RowId(0, ui::kRowWhatsNew));
  const Capture offered = SettledCapture(main);
  EXPECT_TRUE(ShowsColour(main, shown.left + 2, shown.top + 1, ui::kBackground));
  SaveScreenshot(offered, "whats-new.png");
  for (int presses = 0; presses < 60 && Focus() != whatsNew; ++presses) {
    HWND before = Focus();
    PressKey(before ? before : main, VK_TAB);
    WaitFor([&] { return Focus() != before; }, 2);
  }
  ASSERT_EQ(Focus(), whatsNew) << "Tab reaches the line";
  PressKey(whatsNew, VK_RETURN);
  HWND notice = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    notice = FindProcessWindow(child_.dwProcessId, L"#32770", L"What's new in v1.2.0");
    return notice && IsWindowVisible(notice);
  }));
  EXPECT_TRUE(ShowsColour(notice, 3, 3, ui::kBackground));
  // The whole notes in a field that scrolls, the box within the screen.
  HWND field = FindWindowExW(notice, nullptr, L"Edit", nullptr);
  ASSERT_NE(field, nullptr);
  std::wstring wide(static_cast<size_t>(SendMessageW(field, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  wide.resize(static_cast<size_t>(
      SendMessageW(field, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()))));
  const std::string shownNotes = WideToUtf8(wide);
  EXPECT_NE(shownNotes.find("Fix 120.\r\n\r\nEarlier:\r\n1.1.0: the winch launch."),
            std::string::npos)
      << shownNotes.substr(shownNotes.size() > 300 ? shownNotes.size() - 300 : 0);
  EXPECT_EQ(Focus(), field) << "the arrows and the page keys scroll it";
  RECT box{};
  GetWindowRect(notice, &box);
  EXPECT_LE(box.bottom - box.top, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_GT(SendMessageW(field, EM_GETLINECOUNT, 0, 0), 120);
  SaveScreenshot(SettledCapture(notice), "whats-new-notes.png");
  PostMessageW(notice, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(notice); }));

  PostMessageW(main, WM_COMMAND, ui::RowId(0, ui::kRowInstall), 0);
  std::string line;
  ASSERT_TRUE(WaitFor([&] { return (line = Text(main, ui::IDC_STATUS)).starts_with("Update: "); }))
      << line;
  EXPECT_TRUE(line.ends_with(" MB; the rest is already installed).")) << line;
  EXPECT_TRUE(WaitFor(
      [&] { return IsWindowVisible(GetDlgItem(main, ui::RowId(0, ui::kRowProgress))); }, 10));
  Sleep(500);
  SaveScreenshot(CaptureClient(main), "update.png");
  ASSERT_TRUE(WaitFor(
      [&] {
        return Text(main, ui::IDC_STATUS).starts_with("Installed Calyra 2 Glider (KRV-41-2) v");
      },
      60))
      << Text(main, ui::IDC_STATUS);
  EXPECT_EQ(ReadBytes(community_ + "\\" + glider + "\\SimObjects\\changed.bin").size(), 100000u);
  const std::vector<std::string> ranges = DownloadRanges();
  EXPECT_EQ(std::count_if(ranges.begin(), ranges.end(),
                          [](const std::string& range) { return range.starts_with("bytes=-"); }),
            1)
      << "the update planned from the tail what's new read";
  EXPECT_FALSE(IsWindowVisible(whatsNew)) << "nothing new once installed";

  // A failure's line points to the log, which holds its cause.
  ResetServer();
  AddFault({{"endpoint", "download"}, {"mode", "server_error"}, {"count", 1}});
  PostMessageW(main, WM_COMMAND, ui::RowId(0, ui::kRowInstall), 0);
  const std::string failed = "Download failed (HTTP 500). Details are in the log.";
  EXPECT_TRUE(WaitFor([&] { return Text(main, ui::IDC_STATUS) == failed; }, 30))
      << Text(main, ui::IDC_STATUS);
  CloseApp(main);
  const std::string log = ReadBytes(platform::UserStateFolder() + "\\orvane\\orvane.log");
  EXPECT_NE(log.find("ERROR install calyra: failed after "), std::string::npos);
  EXPECT_NE(log.find("\"Download failed (HTTP 500).\" (download failed, code 500)"),
            std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos) << "never the token";
}

// Quitting during a download asks first; the log then says how much of it is kept for the
// next install.
TEST_F(AppTest, QuittingDuringADownloadSaysInTheLogWhatIsKept) {
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartSlowGliderInstall(200000, &main));
  Sleep(1000);
  PostMessageW(main, WM_COMMAND, ui::IDC_CLOSE, 0);
  HWND notice = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    notice = FindProcessWindow(child_.dwProcessId, L"#32770", L"Confirm");
    return notice && IsWindowVisible(notice);
  }));
  PostMessageW(notice, WM_COMMAND, IDYES, 0);
  EXPECT_EQ(WaitForSingleObject(child_.hProcess, 20000), WAIT_OBJECT_0) << "the program ends";
  const std::string log = LogOfLastStart();
  // "stopped by quitting at 37% | 195 KB/s | 00:03 / ~00:08; no part of a download is kept"
  // (a first install fetches by ranges into its staging folder, which goes).
  const std::regex stopped(
      R"(WARN install calyra: stopped by quitting at \d+% \| [^;\n]+; (no part of a download is kept|[0-9.]+ [KMG]?B of the download are kept for the next install)\n)");
  EXPECT_TRUE(std::regex_search(log, stopped)) << log;
}

// Pause on a downloading row stops it and keeps what came; closing then asks nothing (nothing
// runs); after a restart the row still says Paused and Resume fetches only the rest.
TEST_F(AppTest, APausedDownloadWaitsAcrossARestart) {
  HWND main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartSlowGliderInstall(2000000, &main));
  HWND button = GetDlgItem(main, ui::RowId(0, ui::kRowInstall));
  ASSERT_TRUE(WaitFor([&] {
    return Text(main, ui::RowId(0, ui::kRowInstall)) == "Pause" && IsWindowEnabled(button);
  }));
  Sleep(1000);
  PostMessageW(main, WM_COMMAND, ui::RowId(0, ui::kRowInstall), 0);
  ASSERT_TRUE(WaitFor([&] { return Text(main, ui::IDC_STATUS) == "Paused."; }, 10))
      << Text(main, ui::IDC_STATUS);
  EXPECT_EQ(Text(main, ui::RowId(0, ui::kRowInstall)), "Resume");
  EXPECT_EQ(Text(main, ui::RowId(0, ui::kRowStatus)), "Paused");
  EXPECT_TRUE(IsWindowEnabled(button));
  // Where the bar was: how much is kept, over a bar filled to that share.
  const std::regex keptLine("Paused \xE2\x80\x93 [0-9.]+ of [0-9.]+ (KB|MB) kept");
  const std::string kept = Text(main, ui::RowId(0, ui::kRowProgress));
  EXPECT_TRUE(std::regex_match(kept, keptLine)) << kept;
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, ui::RowId(0, ui::kRowProgress))));
  SaveScreenshot(SettledCapture(main), "paused-row.png");
  PostMessageW(main, WM_COMMAND, ui::IDC_CLOSE, 0);
  EXPECT_EQ(WaitForSingleObject(child_.hProcess, 20000), WAIT_OBJECT_0) << "ends without asking";
  std::string log = LogOfLastStart();
  EXPECT_NE(log.find("INFO install calyra: pause asked"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO install calyra: paused after "), std::string::npos) << log;

  ASSERT_NO_FATAL_FAILURE(Launch());
  main = VisibleWindow(L"ORVI_Main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Text(main, ui::RowId(0, ui::kRowInstall)) == "Resume"; }));
  EXPECT_EQ(Text(main, ui::RowId(0, ui::kRowStatus)), "Paused");
  EXPECT_EQ(Text(main, ui::RowId(0, ui::kRowProgress)), kept) << "known after a restart too";
  const size_t before = DownloadRanges().size();
  PostMessageW(main, WM_COMMAND, ui::RowId(0, ui::kRowInstall), 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Text(main, ui::IDC_STATUS).starts_with("Installed Calyra 2 Glider (KRV-41-2) v");
      },
      60))
      << Text(main, ui::IDC_STATUS);
  EXPECT_NE(Text(main, ui::RowId(0, ui::kRowInstall)), "Resume");
  CloseApp(main);
  log = LogOfLastStart();
  EXPECT_NE(log.find("INFO install calyra: resuming a paused download"), std::string::npos) << log;
  // What came before the pause is not asked for again: the rest of the download from where
  // it stopped, or the members an update by ranges had not written whole.
  const std::vector<std::string> ranges = DownloadRanges();
  const bool continued = std::any_of(ranges.begin() + static_cast<std::ptrdiff_t>(before),
                                     ranges.end(), [](const std::string& range) {
                                       return range.starts_with("bytes=") && range.ends_with("-") &&
                                              range != "bytes=0-";
                                     });
  EXPECT_TRUE(continued || log.find(" not fetched again") != std::string::npos) << log;
}

// The prefix's display scale for the programs started while it lives (Wine reads it as a
// process starts), and the setting it found put back after.
class DisplayScale {
 public:
  explicit DisplayScale(int dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_),
                            &size) == ERROR_SUCCESS;
    const DWORD value = static_cast<DWORD>(dpi);
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
  }
  ~DisplayScale() {
    if (had_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                     sizeof old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  DisplayScale(const DisplayScale&) = delete;
  DisplayScale& operator=(const DisplayScale&) = delete;

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_ = false;
};

// A visible control of a window as the test sees it from outside.
struct SeenControl {
  std::wstring className;
  std::wstring text;
  LONG style;
  RECT rect;  // in the parent's client coordinates
};

std::vector<SeenControl> VisibleControls(HWND window) {
  std::vector<SeenControl> seen;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    SeenControl control;
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    control.className = name;
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    control.text = text;
    control.style = GetWindowLongW(child, GWL_STYLE);
    GetWindowRect(child, &control.rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&control.rect), 2);
    seen.push_back(control);
  }
  return seen;
}

// The program's font at a scale, as it should be: 15 px at 96 dpi.
platform::win32::GdiObject<HFONT> FontAt(int dpi, bool bold) {
  return platform::win32::GdiObject<HFONT>(
      CreateFontW(MulDiv(15, dpi, 96), 0, 0, 0, bold ? 600 : 400, FALSE, FALSE, FALSE,
                  DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 32, L"Segoe UI"));
}

// The label text a control shows: a link's without its markup.
std::wstring ShownText(const SeenControl& control) {
  std::wstring shown;
  bool inTag = false;
  for (wchar_t c : control.text) {
    if (c == L'<') inTag = true;
    if (!inTag) shown += c;
    if (c == L'>') inTag = false;
  }
  return control.className == L"SysLink" ? shown : control.text;
}

bool IsCheckBox(const SeenControl& control) {
  const LONG type = control.style & BS_TYPEMASK;
  return control.className == L"Button" && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

// Whether a push button's label is cut on the screen: the button draws its 1 px border and
// then its label over it, so a label wider than the button leaves its ink on the border's
// left and right columns, which are otherwise the border's colour (as its corner is).
bool LabelCutAtTheBorder(const Capture& capture, const RECT& button) {
  const COLORREF border = PixelAt(capture, button.left, button.top);
  for (const LONG x : {button.left, button.right - 1}) {
    for (LONG y = button.top + 2; y < button.bottom - 2; ++y) {
      if (!Near(PixelAt(capture, x, y), border, 24)) return true;
    }
  }
  return false;
}

// The width of the box a check box shows: the first run of columns from its left with ink
// on them (anything but the background), which its label follows after a gap.
LONG DrawnBoxWidth(const Capture& capture, const RECT& box) {
  const auto inked = [&](LONG x) {
    for (LONG y = box.top; y < box.bottom; ++y) {
      if (!Near(PixelAt(capture, x, y), ui::kBackground, 40)) return true;
    }
    return false;
  };
  LONG x = box.left;
  while (x < box.right && !inked(x)) ++x;
  const LONG first = x;
  while (x < box.right && inked(x)) ++x;
  return x - first;
}

// The controls whose text does not fit inside them. A label or link is measured in the
// font of the scale, in bold (the wider of the two); a check box gives the room of the box
// it shows and a gap to the text (none is bold), and its box must be drawn at the scale of
// the layout (a window made smaller to fit its screen, where the system draws the box at
// the monitor's, cuts the label); a push button draws its own label, looked at on the screen.
// A line may be a pixel lower than its control at 100 %, as the 14 px labels under the tool
// titles are (the font's cell is 15 px; the pixel is its empty leading), and that pixel scales
// with the rest (rounded up).
std::vector<std::string> ClippedLabels(const std::vector<SeenControl>& controls,
                                       const Capture& capture, int dpi) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  const auto normal = FontAt(dpi, false);
  const auto bold = FontAt(dpi, true);
  std::vector<std::string> clipped;
  for (const SeenControl& control : controls) {
    const std::wstring text = ShownText(control);
    const bool label = control.className == L"Static" || control.className == L"Button" ||
                       control.className == L"SysLink";
    if (!label || text.empty()) continue;
    if (control.className == L"Button" && !IsCheckBox(control)) {
      if (LabelCutAtTheBorder(capture, control.rect)) clipped.push_back(WideToUtf8(text));
      continue;
    }
    platform::win32::Selected font(dc, IsCheckBox(control) ? normal.get() : bold.get());
    SIZE extent = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    int room = control.rect.right - control.rect.left;
    // The box as Wine and Windows draw it at the scale, and the gap after it.
    if (IsCheckBox(control)) {
      const LONG box = DrawnBoxWidth(capture, control.rect);
      if (box > MulDiv(13, dpi, 96) + 1) {
        clipped.push_back(WideToUtf8(text) + ": its box is " + std::to_string(box) +
                          " px wide, at another scale than its text");
      }
      room -= box + MulDiv(4, dpi, 96);
    }
    if (extent.cx > room || extent.cy > control.rect.bottom - control.rect.top + (dpi + 95) / 96) {
      clipped.push_back(WideToUtf8(text) + " (" + std::to_string(extent.cx) + " in " +
                        std::to_string(room) + " of " +
                        std::to_string(control.rect.right - control.rect.left) + ")");
    }
  }
  DeleteDC(dc);
  return clipped;
}

std::vector<std::string> Overlaps(const std::vector<SeenControl>& controls) {
  std::vector<std::string> overlaps;
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t k = i + 1; k < controls.size(); ++k) {
      RECT common;
      if (IntersectRect(&common, &controls[i].rect, &controls[k].rect)) {
        overlaps.push_back(WideToUtf8(controls[i].className + L" " + controls[i].text + L" / " +
                                      controls[k].className + L" " + controls[k].text));
      }
    }
  }
  return overlaps;
}

// How far each control is from its 96-dpi rectangle scaled, at most (the same controls in
// the same order). A check box may be wider, where its text needs the room.
int LargestMisplacement(const std::vector<SeenControl>& at96, const std::vector<SeenControl>& seen,
                        int dpi) {
  int largest = 0;
  for (size_t i = 0; i < at96.size() && i < seen.size(); ++i) {
    const RECT& want = at96[i].rect;
    RECT got = seen[i].rect;
    if (IsCheckBox(seen[i])) got.right = std::min<LONG>(got.right, MulDiv(want.right, dpi, 96));
    for (const auto& [a, b] :
         {std::pair{want.left, got.left}, std::pair{want.top, got.top},
          std::pair{want.right, got.right}, std::pair{want.bottom, got.bottom}}) {
      largest = std::max(largest, static_cast<int>(std::abs(MulDiv(a, dpi, 96) - b)));
    }
  }
  return at96.size() == seen.size() ? largest : 1000;
}

// The share of a label's pixels on the screen that differ from its text drawn here in the
// font of the scale: a label drawn at 100 % and stretched differs in most of its ink.
double DifferenceFromText(const Capture& capture, const SeenControl& label, int dpi) {
  const int width = label.rect.right - label.rect.left;
  const int height = label.rect.bottom - label.rect.top;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT area = {0, 0, width, height};
  FillRect(dc, &area, platform::win32::GdiObject<HBRUSH>(CreateSolidBrush(ui::kBackground)).get());
  const auto normal = FontAt(dpi, false);
  {
    platform::win32::Selected font(dc, normal.get());
    SetTextColor(dc, ui::kText);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, label.text.c_str(), -1, &area, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK);
  }
  int ink = 0;
  int differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const COLORREF drawn = GetPixel(dc, x, y);
      const uint32_t pixel =
          capture.pixels[static_cast<size_t>(label.rect.top + y) * capture.width + label.rect.left +
                         x];
      const COLORREF shown = RGB(pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF);
      if (Near(drawn, ui::kBackground, 8) && Near(shown, ui::kBackground, 8)) continue;
      ++ink;
      if (!Near(drawn, shown, 40)) ++differing;
    }
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return ink ? static_cast<double>(differing) / ink : 1.0;
}

// What the checks of one window at one scale found.
struct ScaledLayout {
  SIZE client;
  std::vector<SeenControl> controls;
  int misplaced;
  size_t overlaps;
  size_t clipped;
};

// A window at a scale: its client area the 96-dpi size scaled, each control within a pixel of
// its place at 96 dpi (`at96`, taken when `dpi` is 96) scaled, none over another, no label cut.
ScaledLayout CheckScaledLayout(HWND window, const Capture& capture, SIZE client96,
                               std::vector<SeenControl>* at96, int dpi) {
  ScaledLayout seen;
  RECT client;
  GetClientRect(window, &client);
  seen.client = {client.right, client.bottom};
  EXPECT_EQ(client.right, MulDiv(client96.cx, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(client96.cy, dpi, 96));
  seen.controls = VisibleControls(window);
  if (dpi == 96) *at96 = seen.controls;
  seen.misplaced = LargestMisplacement(*at96, seen.controls, dpi);
  EXPECT_LE(seen.misplaced, 1);
  const auto overlaps = Overlaps(seen.controls);
  seen.overlaps = overlaps.size();
  EXPECT_TRUE(overlaps.empty()) << overlaps.front();
  const auto clipped = ClippedLabels(seen.controls, capture, dpi);
  seen.clipped = clipped.size();
  EXPECT_TRUE(clipped.empty()) << clipped.front();
  return seen;
}

// A user on a screen at 100, 125, 150 or 200 %: the main window, a notice and, after Sign Out,
// the login window open at that scale, each control where the 100 % layout puts it scaled,
// none over another, every label's text inside it and drawn at the scale's size.
TEST_F(AppTest, EveryDisplayScaleShowsTheLayoutAtItsSize) {
  const std::string token = IssueToken("demo");
  CreateDirectoryW(Utf8ToWide(community_ + "\\voraruravovi-airport-qvtr-brindlemoor").c_str(),
                   nullptr);
  // An older glider: its row offers the longest label, "Update Installation".
  dir_.WriteFile("Community/voraruravovi-calyra2/manifest.json",
                 "{\"package_version\": \"0.9.0\"}");
  std::vector<SeenControl> main96;
  std::vector<SeenControl> login96;
  SIZE notice96 = {};
  for (const int dpi : {96, 120, 144, 192}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const DisplayScale scale(dpi);
    SaveStartSettings(token);  // the last round signed out
    ASSERT_NO_FATAL_FAILURE(Launch());
    HWND main = VisibleWindow(L"ORVI_Main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(WaitFor([&] {
      return IsWindowVisible(GetDlgItem(main, ui::RowId(1, ui::kRowRemove))) &&
             Text(main, ui::RowId(0, ui::kRowInstall)) == "Update Installation";
    }));
    // Not a settled capture: the Update button's face pulses.
    Sleep(1000);
    const Capture capture = CaptureClient(main);
    if (dpi == 144) SaveScreenshot(capture, "main-window-150.png");
    const ScaledLayout mainSeen = CheckScaledLayout(main, capture, {1044, 790}, &main96, dpi);
    const std::vector<SeenControl>& controls = mainSeen.controls;
    const auto folder = std::find_if(controls.begin(), controls.end(), [](const SeenControl& c) {
      return c.text == L"MSFS Community Folder:";
    });
    ASSERT_NE(folder, controls.end());
    const double difference = DifferenceFromText(capture, *folder, dpi);
    EXPECT_LT(difference, 0.1) << "the label is drawn in the font of the scale";

    PostMessageW(main, WM_COMMAND, ui::RowId(1, ui::kRowRemove), 0);
    HWND notice = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      notice = FindProcessWindow(child_.dwProcessId, L"#32770", L"Confirm");
      return notice && IsWindowVisible(notice);
    }));
    RECT box;
    GetClientRect(notice, &box);
    if (dpi == 96) notice96 = {box.right, box.bottom};
    const double noticeScale = static_cast<double>(box.bottom) / notice96.cy;
    EXPECT_NEAR(noticeScale, dpi / 96.0, 0.15 * dpi / 96.0) << "the notice at the same scale";
    PostMessageW(notice, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(notice); }));

    PostMessageW(main, WM_COMMAND, ui::IDC_SIGN_OUT, 0);
    HWND login = VisibleWindow(L"ORVI_Login");
    ASSERT_NE(login, nullptr);
    const ScaledLayout loginSeen =
        CheckScaledLayout(login, SettledCapture(login), {390, 500}, &login96, dpi);
    std::printf(
        "%d dpi: main %ldx%ld, login %ldx%ld, notice %ldx%ld; largest misplacement %d / %d px; "
        "overlaps %zu / %zu; clipped %zu / %zu; label pixels unlike the scale's text %.1f %%\n",
        dpi, mainSeen.client.cx, mainSeen.client.cy, loginSeen.client.cx, loginSeen.client.cy,
        box.right, box.bottom, mainSeen.misplaced, loginSeen.misplaced, mainSeen.overlaps,
        loginSeen.overlaps, mainSeen.clipped, loginSeen.clipped, 100 * difference);
    CloseFromLogin(login);
    CloseHandle(child_.hProcess);
    CloseHandle(child_.hThread);
    child_ = {};
  }
}

// The work area of the monitor that shows the window.
RECT WorkArea(HWND window) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

// The whole window lies in its work area and every visible control in its client area.
void ExpectWhollyOnScreen(HWND window, const char* name) {
  RECT outer;
  GetWindowRect(window, &outer);
  const RECT work = WorkArea(window);
  EXPECT_TRUE(outer.left >= work.left && outer.top >= work.top && outer.right <= work.right &&
              outer.bottom <= work.bottom)
      << name << " at " << outer.left << "," << outer.top << " " << outer.right - outer.left << "x"
      << outer.bottom - outer.top << " in a work area of " << work.right - work.left << "x"
      << work.bottom - work.top;
  RECT client;
  GetClientRect(window, &client);
  for (const SeenControl& control : VisibleControls(window)) {
    const RECT& r = control.rect;
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
        << name << ": " << WideToUtf8(control.text) << " outside the client area";
  }
}

// A new user on this screen (run on several: see tests/CMakeLists.txt) at 100 to 200 %:
// after a fresh sign-in the login window and the main window lie wholly in the work area,
// every control inside them; at the scale where the layout would not fit it is made at the
// largest that does.
TEST_F(AppTest, TheWindowsFitTheScreenAtEveryScale) {
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  for (const int dpi : {96, 120, 144, 168, 192}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const DisplayScale scale(dpi);
    SaveStartSettings("");
    ASSERT_NO_FATAL_FAILURE(Launch());
    HWND login = VisibleWindow(L"ORVI_Login");
    ASSERT_NE(login, nullptr);
    ExpectWhollyOnScreen(login, "the login window");
    RECT loginOuter;
    GetWindowRect(login, &loginOuter);
    HWND password = GetDlgItem(login, ui::IDC_PASSWORD);
    Type(password, L"glide-2024");
    PressKey(password, VK_RETURN);
    HWND main = VisibleWindow(L"ORVI_Main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(
        WaitFor([&] { return Text(main, ui::RowId(2, ui::kRowStatus)) == "Not installed"; }));
    ExpectWhollyOnScreen(main, "the main window");
    RECT outer;
    RECT client;
    GetWindowRect(main, &outer);
    GetClientRect(main, &client);
    const int used = MulDiv(client.right, 96, 1044);
    // Today's layout wherever it fits; never smaller than it must be.
    const RECT work = WorkArea(main);
    if (MulDiv(790, dpi, 96) + (outer.bottom - outer.top - client.bottom) <=
            work.bottom - work.top &&
        MulDiv(1044, dpi, 96) + (outer.right - outer.left - client.right) <=
            work.right - work.left) {
      EXPECT_EQ(client.right, MulDiv(1044, dpi, 96));
      EXPECT_EQ(client.bottom, MulDiv(790, dpi, 96));
    } else {
      EXPECT_GE(outer.bottom - outer.top, (work.bottom - work.top) * 9 / 10)
          << "the largest scale that fits";
    }
    // No label cut, also where the window is laid out smaller than the monitor's scale.
    const Capture shown = SettledCapture(main);
    const auto clipped = ClippedLabels(VisibleControls(main), shown, used);
    EXPECT_TRUE(clipped.empty()) << clipped.size() << " cut, such as " << clipped.front() << " / "
                                 << clipped.back();
    if (screenWidth == 1920 && dpi == 144) SaveScreenshot(shown, "main-window-1920x1080-150.png");
    if (screenWidth == 1366 && dpi == 144) SaveScreenshot(shown, "main-window-1366x768-150.png");
    std::printf(
        "screen %dx%d at %d dpi: main %ldx%ld at %ld,%ld (laid out at %d dpi), login "
        "%ldx%ld at %ld,%ld\n",
        screenWidth, screenHeight, dpi, outer.right - outer.left, outer.bottom - outer.top,
        outer.left, outer.top, used, loginOuter.right - loginOuter.left,
        loginOuter.bottom - loginOuter.top, loginOuter.left, loginOuter.top);
    CloseApp(main);
    CloseHandle(child_.hProcess);
    CloseHandle(child_.hThread);
    child_ = {};
  }
}

// The version resource of the built program, as Explorer's properties read it.
TEST(VersionResource, SaysWhatTheProgramIs) {
  const std::wstring program = Utf8ToWide(PROGRAM_EXE);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << PROGRAM_EXE;
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  const auto text = [&info](const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
      return std::string();
    return WideToUtf8(static_cast<const wchar_t*>(value));
  };
  EXPECT_EQ(text(L"ProductName"), "Orvane Installer");
  EXPECT_EQ(text(L"CompanyName"), "orvane");
  EXPECT_EQ(text(L"FileDescription"), "Orvane Installer");
  EXPECT_EQ(text(L"ProductVersion"), kProgramVersion);
  EXPECT_EQ(text(L"FileVersion"), kProgramVersion);
  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &length));
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  const std::string numbers = std::to_string(HIWORD(version->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(version->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(version->dwFileVersionLS));
  EXPECT_EQ(numbers, kProgramVersion);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--app") return RunApp();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
