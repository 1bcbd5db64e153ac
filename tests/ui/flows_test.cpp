// The program's windows against the local vendor server (the Windows build under Wine):
// sign-in, install with progress, removal, session expiry, sign-out, options, custom media.
#include <windows.h>

#include <commctrl.h>

#include <objidl.h>

#include <gdiplus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/state.h"
#include "media/media_list.h"
#include "net/account.h"
#include "net/transport.h"
#include "platform/fs.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/ui_text.h"
#include "support/vendor_server.h"
#include "support/zip_writer.h"
#include "ui/look.h"
#include "ui/startup.h"
#include "ui/ui_state.h"

using namespace core;
using namespace net;
using namespace media;

using namespace testing_support;

namespace {

// Runs the message loop until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int seconds = 30) {
  // The deadline is fixed once, so the wait is measured from the call and not from the last
  // message handled.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    // Every queued message is handled before `done` is checked, so the check sees the results that
    // worker threads post back to the windows.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    // This sleeps for at most 20 ms but wakes early on any new message, so the loop neither spins
    // nor lags behind a posted result.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  // One last check after the deadline, so a condition that came true during the final wait still
  // counts.
  return done();
}

// Answers the next box with this caption, from another thread, while the UI thread waits.
std::thread Answer(const wchar_t* caption, int button) {
  // The caption pointer is captured as is, so it must outlive the thread; every caller passes a
  // string literal. Start the thread before the click that opens the box, because that click
  // blocks the UI thread inside the box's own loop.
  return std::thread([caption, button] {
    // This polls every 10 ms, 1000 times, for about ten seconds. If no box appears it returns
    // without answering, and the caller's join still returns.
    for (int i = 0; i < 1000; ++i) {
      if (HWND box = FindWindowW(nullptr, caption)) {
        // The answer is posted, not sent, so this thread never blocks on the UI thread that is
        // busy running the box. A WM_COMMAND carrying a button id closes the box with that id as
        // its result.
        PostMessageW(box, WM_COMMAND, button, 0);
        return;
      }
      Sleep(10);
    }
  });
}

// SendMessageW runs the handler on the calling thread before it returns. So whatever the handler
// does at once, such as set a status line or open a question, is finished when Click returns.
void Click(HWND window, int id) { SendMessageW(window, WM_COMMAND, id, 0); }

// The colour a control draws at (x, y) of its client area, drawn into memory.
COLORREF DrawnColour(HWND control, int x, int y) {
  RECT client;
  GetClientRect(control, &client);
  HDC screen = GetDC(nullptr);
  // The bitmap is compatible with the screen, not with the memory DC, so it is in colour rather
  // than the one-pixel monochrome default of a fresh memory DC.
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // WM_PRINTCLIENT makes the control paint its client area into the memory DC, so the colour can
  // be read without the window being on screen.
  SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  const COLORREF colour = GetPixel(memory, x, y);
  // The original object is put back before the bitmap is deleted, since GDI should not delete a
  // bitmap while it is selected into a DC.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return colour;
}

// A fixture where each test gets its own folders for app data, local data and temp, an empty
// custom media list and no options key in the registry. Tests set the gState fields they need and
// then call Open, because the windows read that state when they are created.
class FlowsTest : public VendorServerTest {
 protected:
  void SetUp() override {
    VendorServerTest::SetUp();
    // The list is emptied so tracks left by an earlier test never show in this test's media list;
    // TearDown empties it again.
    ReplaceCustomMedia({});
    // If the server setup failed fatally, the test stops here, before folders, environment and
    // GDI+ are touched.
    if (HasFatalFailure()) return;
    UseAppDataFolder(dir_.Join("Roaming"));
    env_.Set("LOCALAPPDATA", dir_.Join("Local"));
    const std::string temp = dir_.MakeDir("temp");
    env_.Set("TMP", temp);
    env_.Set("TEMP", temp);
    // The options key is deleted so InstallRemoveAndOptions can check that no key exists; values
    // left by an earlier run would break that check.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\orvane\\Installer");
    Gdiplus::GdiplusStartupInput input;
    // The token is kept in gdiplus_ for GdiplusShutdown in TearDown. GDI+ is started before
    // PrepareLook and before any window is created.
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
    ui::PrepareLook(GetModuleHandleW(nullptr));
  }
  void Open() {
    ui::CreateInstallerWindows(GetModuleHandleW(nullptr));
    // The handles come from gState after creation, so tests that destroy the windows must call
    // Open again to refresh them.
    login_ = static_cast<HWND>(gState.loginWindow);
    main_ = static_cast<HWND>(gState.mainWindow);
  }
  void TearDown() override {
    PumpUntil([] { return false; }, 0);
    // Each window is destroyed only if Open ran, since both handles start out null.
    if (main_) DestroyWindow(main_);
    if (login_) DestroyWindow(login_);
    MSG message;
    // Messages still queued are thrown away so nothing posted during this test is handled in the
    // next one.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    // The banner image is released while GDI+ is still running, because shutdown comes on the next
    // line.
    ui::gUi.bannerImage.reset();
    Gdiplus::GdiplusShutdown(gdiplus_);
    env_.Restore();
    VendorServerTest::TearDown();
    ReplaceCustomMedia({});
  }
  TempDir dir_;
  EnvOverrides env_;
  ULONG_PTR gdiplus_ = 0;
  HWND login_ = nullptr;
  HWND main_ = nullptr;
};

}  // namespace

TEST_F(FlowsTest, SignInFromTheLoginWindow) {
  Open();
  // Only the username is filled in, so the empty password is caught at once: the message shows
  // before Click returns and no settings file is written.
  SetDlgItemTextW(login_, ui::IDC_USERNAME, L"demo");
  Click(login_, ui::IDC_SIGN_IN);
  EXPECT_EQ(Text(login_, ui::IDC_LOGIN_STATUS), "Enter username and password.");
  EXPECT_FALSE(platform::PathExists(SettingsFilePath())) << "nothing saved for an empty field";

  SetDlgItemTextW(login_, ui::IDC_PASSWORD, L"wrong");
  // With remember-me off, the saved password must stay empty even though the attempt writes the
  // settings file.
  CheckDlgButton(login_, ui::IDC_REMEMBER, BST_UNCHECKED);
  Click(login_, ui::IDC_SIGN_IN);
  // The status and the disabled button are set at once, before the request's reply. The button
  // coming back on, awaited next, marks that the reply was handled.
  EXPECT_EQ(Text(login_, ui::IDC_LOGIN_STATUS), "Signing in\xE2\x80\xA6");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(login_, ui::IDC_SIGN_IN)));
  ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(GetDlgItem(login_, ui::IDC_SIGN_IN)); }));
  EXPECT_EQ(Text(login_, ui::IDC_LOGIN_STATUS), "Incorrect username or password.");
  const std::string saved = ReadBytes(platform::NativePath(SettingsFilePath()));
  EXPECT_NE(saved.find("\"saved_pass\": \"\""), std::string::npos) << "remember me off";

  // The next auth request alone gets HTTP 200 with success false. The server's own message is
  // shown, so a 200 status alone does not count as a sign-in.
  AddFault({{"endpoint", "auth"},
            {"mode", "status"},
            {"status", 200},
            {"body", "{\"success\": false, \"message\": \"Account suspended.\"}"},
            {"count", 1}});
  Click(login_, ui::IDC_SIGN_IN);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(GetDlgItem(login_, ui::IDC_SIGN_IN)); }));
  EXPECT_EQ(Text(login_, ui::IDC_LOGIN_STATUS), "Account suspended.");

  // The right password hides the login window and shows the main one. The product rows fill in
  // later, so row 0's status is awaited on its own.
  SetDlgItemTextW(login_, ui::IDC_PASSWORD, L"glide-2024");
  Click(login_, ui::IDC_SIGN_IN);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(main_) != FALSE; }));
  EXPECT_FALSE(IsWindowVisible(login_));
  ASSERT_TRUE(
      PumpUntil([&] { return Text(main_, ui::RowId(0, ui::kRowStatus)) == "Not installed"; }));
  EXPECT_EQ(Text(main_, ui::IDC_SIGNED_IN), "Signed in as:  Demo Pilot");
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), "");
}

// The download limit: the button says the one that holds, each press offers the next (from
// the keyboard too), and the choice is kept in the settings; one the settings file named
// that is not offered shows as it is.
TEST_F(FlowsTest, TheDownloadLimitIsChosenInTheMainWindowAndKept) {
  // This is set before Open so the button shows it at creation: 1536 / 1024 = 1.5 MB/s. It is not
  // one of the offered steps, so the first press goes to the next step above it, 2048 (2 MB/s).
  gState.downloadLimitKBps = 1536;
  Open();
  HWND button = GetDlgItem(main_, ui::IDC_DOWNLOAD_LIMIT);
  // WS_TABSTOP lets the keyboard reach the button, which is the "from the keyboard too" part.
  EXPECT_TRUE(GetWindowLongW(button, GWL_STYLE) & WS_TABSTOP);
  EXPECT_EQ(Text(main_, ui::IDC_DOWNLOAD_LIMIT), "Download limit: 1.5 MB/s");
  Click(main_, ui::IDC_DOWNLOAD_LIMIT);
  EXPECT_EQ(Text(main_, ui::IDC_DOWNLOAD_LIMIT), "Download limit: 2 MB/s");
  EXPECT_EQ(gState.downloadLimitKBps.load(), 2048u);
  EXPECT_NE(ReadBytes(platform::NativePath(SettingsFilePath())).find("\"downloadLimitKBps\": 2048"),
            std::string::npos);
  // The presses after 2 MB/s run through 5, 10 and 20 MB/s to "none", which is the last step
  // offered.
  for (const char* next : {"Download limit: 5 MB/s", "Download limit: 10 MB/s",
                           "Download limit: 20 MB/s", "Download limit: none"}) {
    Click(main_, ui::IDC_DOWNLOAD_LIMIT);
    EXPECT_EQ(Text(main_, ui::IDC_DOWNLOAD_LIMIT), next);
  }
  // "None" is kept as 0 and is left out of the settings file entirely rather than written as 0.
  EXPECT_EQ(gState.downloadLimitKBps.load(), 0u);
  EXPECT_EQ(ReadBytes(platform::NativePath(SettingsFilePath())).find("downloadLimitKBps"),
            std::string::npos);
}

TEST_F(FlowsTest, RememberMeKeepsThePassword) {
  Open();
  SetDlgItemTextW(login_, ui::IDC_USERNAME, L"demo");
  SetDlgItemTextW(login_, ui::IDC_PASSWORD, L"glide-2024");
  // A fresh settings state starts with remember-me checked, so the password and the token are both
  // saved on sign-in.
  ASSERT_EQ(IsDlgButtonChecked(login_, ui::IDC_REMEMBER), BST_CHECKED);
  Click(login_, ui::IDC_SIGN_IN);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(main_) != FALSE; }));
  const std::string saved = ReadBytes(platform::NativePath(SettingsFilePath()));
  EXPECT_NE(saved.find("\"saved_pass\": \"glide-2024\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"remember_me\": true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"token\": \"" + gState.token + "\""), std::string::npos) << saved;
}

// A path longer than its field shows its end, the part that tells folders apart, and the
// whole path in the field's tooltip.
TEST_F(FlowsTest, ALongCommunityPathShowsItsEnd) {
  // A token issued by the server, together with a posted UM_SIGNED_IN, takes the main window
  // through the signed-in path without using the login window.
  gState.token = IssueToken("demo");
  gState.username = "Demo Pilot";
  std::string nested = "Microsoft Flight Simulator Packages For The Long Winter Evenings";
  // The name is joined three times over, so the path is far wider than the folder field.
  nested += "/" + nested + "/" + nested + "/Community";
  gState.community = dir_.MakeDir(nested);
  Open();
  PostMessageW(main_, UM_SIGNED_IN, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Text(main_, ui::IDC_FOLDER) == gState.community; }));
  HWND field = GetDlgItem(main_, ui::IDC_FOLDER);
  RECT client;
  GetClientRect(field, &client);
  // The low word of EM_CHARFROMPOS is the index of the character at x = 3. Above 0, the first
  // characters have been scrolled out to the left.
  const LRESULT first = SendMessageW(field, EM_CHARFROMPOS, 0, MAKELPARAM(3, client.bottom / 2));
  EXPECT_GT(LOWORD(first), 0) << "the start is scrolled out of sight";
  // The x of the last character is read as a signed short, because it goes negative when that
  // character is scrolled off to the left.
  const LRESULT last = SendMessageW(field, EM_POSFROMCHAR, gState.community.size() - 1, 0);
  EXPECT_GT(static_cast<short>(LOWORD(last)), 0);
  EXPECT_LT(static_cast<short>(LOWORD(last)), client.right) << "the end is in sight";

  HWND tip = nullptr;
  // Tooltip windows are top-level, so each one is checked for the main window as its owner. If
  // none matches, the loop ends with tip null.
  while ((tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr)) != nullptr) {
    if (GetWindow(tip, GW_OWNER) == main_) break;
  }
  ASSERT_NE(tip, nullptr);
  wchar_t text[1024] = {};
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  tool.hwnd = main_;
  // The tool is looked up with the main window and the field's handle as its id, so the field's
  // tooltip must be registered under those two values.
  tool.uId = reinterpret_cast<UINT_PTR>(field);
  tool.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(WideToUtf8(text), gState.community);
}

TEST_F(FlowsTest, InstallRemoveAndOptions) {
  gState.token = IssueToken("demo");
  gState.username = "Demo Pilot";
  gState.community = dir_.MakeDir("Community");
  Open();
  PostMessageW(main_, UM_SIGNED_IN, 0, 0);
  ASSERT_TRUE(
      PumpUntil([&] { return Text(main_, ui::RowId(1, ui::kRowStatus)) == "Not installed"; }));
  EXPECT_EQ(Text(main_, ui::IDC_FOLDER), gState.community);

  // Product 1, large and downloaded slowly enough to watch the bar (the transport reads
  // 16 MiB at a time): no options read, none written.
  PadArchive("qvtr", 96);
  // The next download alone is slowed for 3 seconds, so the progress texts can be seen while it
  // runs.
  AddFault({{"endpoint", "download"}, {"mode", "slow"}, {"seconds", 3}, {"count", 1}});
  Click(main_, ui::RowId(1, ui::kRowInstall));
  // The status is set inside the click handler, so it can be read as soon as Click returns.
  EXPECT_EQ(Text(main_, ui::IDC_STATUS),
            "Downloading QVTR Airport \xE2\x80\x94 Brindlemoor\xE2\x80\xA6");
  HWND installButton = GetDlgItem(main_, ui::RowId(1, ui::kRowInstall));
  EXPECT_FALSE(IsWindowEnabled(installButton));
  // The pixel at (2, 2) lies inside the button's border, where its face colour is drawn.
  EXPECT_EQ(DrawnColour(installButton, 2, 2), ui::kDisabledFace) << "it looks disabled too";
  Click(main_, ui::RowId(1, ui::kRowInstall));  // a second click while busy does nothing
  // Close while it runs asks first; No lets it go on.
  std::thread stay = Answer(L"Confirm", IDNO);
  Click(main_, ui::IDC_CLOSE);
  stay.join();
  ASSERT_TRUE(IsWindow(main_));
  HWND bar = GetDlgItem(main_, ui::RowId(1, ui::kRowProgress));
  std::vector<std::string> barTexts;
  std::vector<std::string> phases;  // lines without a percentage, after the download
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::string text = Text(main_, ui::RowId(1, ui::kRowProgress));
        // Texts with a percent sign are download progress; texts without one are the later phases.
        auto& seen = text.find('%') == std::string::npos ? phases : barTexts;
        // Only changes are recorded, and empty texts are skipped, so each list holds each distinct
        // text once per run of it.
        if (!text.empty() && (seen.empty() || seen.back() != text)) {
          EXPECT_TRUE(GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE) << text;
          seen.push_back(text);
        }
        return Text(main_, ui::IDC_STATUS) ==
               "Installed QVTR Airport \xE2\x80\x94 Brindlemoor v1.0.3.";
      },
      60));
  EXPECT_EQ(phases, std::vector<std::string>{"Extracting\xE2\x80\xA6"});
  ASSERT_GE(barTexts.size(), 3u);
  // Progress texts have two forms. One is a full line such as "42% | 3 MB/s | 00:05 / ~00:12". The
  // other has "-- MB/s" and "~--:--" while no rate is known yet.
  const std::regex line(
      R"((\d+)% \| (\d+ [KM]B/s \| \d\d:\d\d / ~\d\d:\d\d|-- MB/s \| \d\d:\d\d / ~--:--))");
  int lastPercent = -1;
  for (const std::string& text : barTexts) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    const int percent = std::stoi(match[1]);
    // The percentage may repeat between texts but never drop.
    EXPECT_GE(percent, lastPercent) << text;
    lastPercent = percent;
  }
  // std::stoi reads the leading digits and stops at the percent sign.
  EXPECT_LT(std::stoi(barTexts.front()), 100) << "progress shows before the end";
  EXPECT_EQ(Text(main_, ui::RowId(1, ui::kRowProgress)), "") << "the bar is emptied";
  EXPECT_EQ(Text(main_, ui::RowId(1, ui::kRowInstalled)), "Installed: v1.0.3");
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(main_, ui::RowId(1, ui::kRowProgress))));
  // Product 2 writes no options either.
  Click(main_, ui::RowId(2, ui::kRowInstall));
  ASSERT_TRUE(PumpUntil(
      [&] { return Text(main_, ui::IDC_STATUS) == "Installed Nimbra T1 Sci-Fi Glider v1.1.0."; },
      60))
      << Text(main_, ui::IDC_STATUS);
  EXPECT_EQ(Text(main_, ui::RowId(2, ui::kRowStatus)), "Up to date");
  // Neither of the first two installs created the options key.
  HKEY key;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\orvane\\Installer", 0, KEY_READ, &key),
            ERROR_SUCCESS);

  // Product 0 writes all eighteen options as the boxes show them.
  CheckDlgButton(main_, ui::IDC_VOICE_BASE + 3, BST_UNCHECKED);
  Click(main_, ui::RowId(0, ui::kRowInstall));
  ASSERT_TRUE(PumpUntil(
      [&] { return Text(main_, ui::IDC_STATUS) == "Installed Calyra 2 Glider (KRV-41-2) v1.2.0."; },
      60))
      << Text(main_, ui::IDC_STATUS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\orvane\\Installer", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  EXPECT_EQ(values, 18u);
  // The value starts at 1 so that a failed read cannot pass as the expected 0.
  DWORD value = 1;
  DWORD size = sizeof value;
  RegQueryValueExW(key, L"CalyraVoice3", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  EXPECT_EQ(value, 0u);
  RegCloseKey(key);

  // Remove, answered No, then Yes.
  std::thread no = Answer(L"Confirm", IDNO);
  // No leaves the product folder in place.
  Click(main_, ui::RowId(1, ui::kRowRemove));
  no.join();
  EXPECT_TRUE(platform::IsDirectory(gState.community + "\\voraruravovi-airport-qvtr-brindlemoor"));
  std::thread yes = Answer(L"Confirm", IDYES);
  // Yes removes the folder before Click returns: the status, the missing folder and the hidden
  // Remove button are all checked right after.
  Click(main_, ui::RowId(1, ui::kRowRemove));
  yes.join();
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), "Removed.");
  EXPECT_FALSE(platform::IsDirectory(gState.community + "\\voraruravovi-airport-qvtr-brindlemoor"));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(main_, ui::RowId(1, ui::kRowRemove))));

  // A fresh window reads the options back: voice 3 starts unchecked.
  DestroyWindow(main_);
  DestroyWindow(login_);
  PumpUntil([] { return false; }, 0);
  Open();
  EXPECT_EQ(IsDlgButtonChecked(main_, ui::IDC_VOICE_BASE + 3), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(main_, ui::IDC_VOICE_BASE + 4), BST_CHECKED);
}

TEST_F(FlowsTest, SessionExpiryAndSignOut) {
  gState.token = IssueToken("demo");
  gState.username = "Demo Pilot";
  gState.savedPass = "glide-2024";
  Open();
  ShowWindow(main_, SW_SHOW);
  // Once the token is revoked, the session check hides the main window and shows the login window
  // with the expiry message. It also clears both the token and the saved password.
  RevokeToken(gState.token);
  StartSessionCheck();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(login_) != FALSE; }));
  EXPECT_FALSE(IsWindowVisible(main_));
  EXPECT_EQ(Text(login_, ui::IDC_LOGIN_STATUS), "Session expired. Please sign in.");
  EXPECT_EQ(gState.token, "");
  EXPECT_EQ(gState.savedPass, "");

  // Any non-empty token will do; it only makes sign-out's clearing visible.
  gState.token = "t";
  ShowWindow(login_, SW_HIDE);
  ShowWindow(main_, SW_SHOW);
  // Sign-out works at once: the login window is shown, its password field is emptied and the token
  // is cleared before Click returns.
  Click(main_, ui::IDC_SIGN_OUT);
  EXPECT_TRUE(IsWindowVisible(login_));
  EXPECT_EQ(Text(login_, ui::IDC_PASSWORD), "");
  EXPECT_EQ(gState.token, "");
}

TEST_F(FlowsTest, RemovingCustomMedia) {
  gState.community = dir_.MakeDir("Community");
  const std::string audio =
      "Community/voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/common/sound/";
  // The aircraft's sound file and instrument file are written into the community folder so the
  // media rebuild has files to work on.
  dir_.WriteFile(audio + "sound.xml", "<x>\r\n</SimVarSounds>\r\n");
  dir_.WriteFile(
      "Community/voraruravovi-calyra2/html_ui/Pages/VCockpit/Instruments/VidavOvada/"
      "ViridIzuvo.de",
      "trackCounts: {\r\n    },\r\n");
  std::vector<CustomMediaEntry> tracks;
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
    // Each entry holds the path WriteFile returns and the file's name as its title.
    tracks.push_back({dir_.WriteFile(name, "RIFF"), name});
  }
  ReplaceCustomMedia(tracks);
  Open();
  HWND list = GetDlgItem(main_, ui::IDC_MEDIA_LIST);
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
  // Selecting rows 0 and 2 removes "one.wav" and "three.wav". The stored list changes at once,
  // while the rebuild runs after Click returns and reports through the status line.
  SendMessageW(list, LB_SETSEL, TRUE, 0);
  SendMessageW(list, LB_SETSEL, TRUE, 2);
  Click(main_, ui::IDC_MEDIA_REMOVE);
  ASSERT_EQ(CustomMediaSnapshot().size(), 1u);
  EXPECT_EQ(CustomMediaSnapshot()[0].title, "two.wav");
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), "Updating custom media...");
  ASSERT_TRUE(PumpUntil([&] { return Text(main_, ui::IDC_STATUS) != "Updating custom media..."; }));

  // Removing the last track needs no rebuild: the status and the deleted Custom_Media folder are
  // both in place before Click returns.
  SendMessageW(list, LB_SETSEL, TRUE, 0);
  Click(main_, ui::IDC_MEDIA_REMOVE);
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), "Custom media removed.");
  EXPECT_FALSE(platform::PathExists(gState.community + "\\" +
                                    "voraruravovi-calyra2\\SimObjects\\"
                                    "Airplanes\\Calyra2\\common\\sound\\Media\\Custom_Media"));
}

// While the simulator runs, the media rebuild waits and says so; it runs once it closes.
TEST_F(FlowsTest, CustomMediaWaitsForTheSimulator) {
  gState.community = dir_.MakeDir("Community");
  dir_.WriteFile("Community/voraruravovi-calyra2/manifest.json", "{}");
  // The flag is static because the hook is a lambda without captures. It is reset here in case an
  // earlier run of the same test left it false.
  static std::atomic<bool> running{true};
  running = true;
  gState.hooks.listProcesses = [] {
    std::vector<platform::ProcessEntry> list;
    // While the flag is set, the hook reports one simulator process, with the made-up id 42.
    if (running) list.push_back({42, "FlightSimulator2024.exe"});
    return list;
  };
  Open();
  const std::string folder = dir_.MakeDir("Music");
  // A dropped folder is turned down at once, before any media work starts.
  SendMessageW(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({Utf8ToWide(folder)})), 0);
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), "Folders can't be added; drop the files.");
  const std::string track = dir_.WriteFile("Music/one.wav", "RIFF");
  SendMessageW(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({Utf8ToWide(track)})), 0);
  const std::string waiting =
      "Microsoft Flight Simulator is running (FlightSimulator2024.exe): the custom media is "
      "built when it closes.";
  ASSERT_TRUE(PumpUntil([&] { return Text(main_, ui::IDC_STATUS) == waiting; }, 10))
      << Text(main_, ui::IDC_STATUS);
  // Three more seconds pass with the simulator still running, and the status must stay on the
  // waiting text.
  PumpUntil([] { return false; }, 3);
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), waiting) << "nothing is built meanwhile";
  running = false;
  EXPECT_TRUE(PumpUntil([&] { return Text(main_, ui::IDC_STATUS) != waiting; }, 20))
      << "the rebuild runs once the simulator is closed";
}

TEST_F(FlowsTest, OfflineInstallFromADroppedArchive) {
  // No token is set, so the dropped archive must install without any request to the server.
  gState.community = dir_.MakeDir("Community");  // and no session: none is needed
  Open();
  const std::string airport = "voraruravovi-airport-qvtr-brindlemoor";
  const std::string archive =
      dir_.WriteFile("Downloads/qvtr.zip",
                     MakeZip({{airport + "/manifest.json", "{\"package_version\": \"1.0.3\"}"},
                              {airport + "/scenery/a.bgl", std::string(3000, 'a')}}));
  SendMessageW(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({Utf8ToWide(archive)})), 0);
  std::vector<std::string> statuses;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::string status = Text(main_, ui::IDC_STATUS);
        // Each change of the status line is recorded, so a passing phase such as extracting is
        // kept even after it is replaced.
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
        return status.starts_with("Installed ");
      },
      60))
      << Text(main_, ui::IDC_STATUS);
  EXPECT_EQ(statuses.back(), "Installed QVTR Airport \xE2\x80\x94 Brindlemoor v1.0.3.");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Extracting\xE2\x80\xA6"), statuses.end())
      << "the status line follows the phases";
  EXPECT_EQ(Text(main_, ui::RowId(1, ui::kRowInstalled)), "Installed: v1.0.3");
  EXPECT_TRUE(platform::PathExists(archive)) << "the user's archive stays";

  const std::string other =
      dir_.WriteFile("Downloads/other.zip", MakeZip({{"othervendor/x", "x"}}));
  SendMessageW(main_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({Utf8ToWide(other)})), 0);
  EXPECT_EQ(Text(main_, ui::IDC_STATUS),
            "This archive holds none of the three products. Nothing was changed.");
}

namespace {

// What the user does while the Remove question is open, run from inside its modal loop.
struct BehindTheQuestion {
  // The main window that the drop is sent to.
  HWND main = nullptr;
  // The path of the archive to drop.
  std::wstring archive;
  // The id of the control that has the focus when the question first shows.
  LRESULT defaultButton = 0;
  // The status line read right after the drop.
  std::string status;
  // Set on the first timer tick that finds the box, so only one drop and one answer ever happen.
  bool answered = false;
};
// A global, since a timer callback without a window receives no context pointer.
BehindTheQuestion gBehind;

// The timer has no window, so its ticks are handled by the Confirm box's own modal loop while
// Click is still blocked.
void CALLBACK DropBehindTheQuestion(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowW(nullptr, L"Confirm");
  // Ticks come every 50 ms until the box exists. Checking answered stops a second tick from acting
  // while the drop below is still being handled.
  if (!box || gBehind.answered) return;
  gBehind.answered = true;
  KillTimer(nullptr, timer);
  // The focus is read before the drop, so it reflects the box as first shown, where the default
  // button has it.
  gBehind.defaultButton = GetDlgCtrlID(GetFocus());  // the default button has the focus
  // The drop is sent while the question is still open, and its status is read at once.
  SendMessageW(gBehind.main, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({gBehind.archive})),
               0);
  gBehind.status = Text(gBehind.main, ui::IDC_STATUS);
  // Yes is posted, so the box handles it after this callback returns and Click can then finish the
  // removal.
  PostMessageW(box, WM_COMMAND, IDYES, 0);
}

}  // namespace

// A product archive dropped while "Remove …?" is open installs nothing; Yes then removes.
TEST_F(FlowsTest, NothingStartsBehindAnOpenQuestion) {
  gState.community = dir_.MakeDir("Community");
  const std::string airport = "voraruravovi-airport-qvtr-brindlemoor";
  // Version 1.0.2 is installed, so the row offers Remove. The dropped archive holds 1.0.3, which a
  // drop would install if one were allowed to start.
  dir_.WriteFile("Community/" + airport + "/manifest.json", "{\"package_version\": \"1.0.2\"}");
  Open();
  // The global is reset so values from an earlier run cannot pass the checks.
  gBehind = BehindTheQuestion();
  gBehind.main = main_;
  gBehind.archive = Utf8ToWide(
      dir_.WriteFile("Downloads/qvtr.zip",
                     MakeZip({{airport + "/manifest.json", "{\"package_version\": \"1.0.3\"}"}})));
  // The timer is set before the click, because the click blocks inside the question until the
  // timer answers it.
  SetTimer(nullptr, 0, 50, DropBehindTheQuestion);
  Click(main_, ui::RowId(1, ui::kRowRemove));
  ASSERT_TRUE(gBehind.answered);
  EXPECT_EQ(gBehind.defaultButton, IDNO) << "No is the default of a removal";
  EXPECT_EQ(gBehind.status, "Answer the open question first, then drop the files again.");
  EXPECT_EQ(Text(main_, ui::IDC_STATUS), "Removed.");
  PumpUntil([] { return false; }, 1);
  // After a further second of message handling, product 1 shows no busy work and its folder stays
  // removed.
  EXPECT_EQ(gState.busy[1].load(), 0) << "no install began";
  EXPECT_FALSE(platform::PathExists(gState.community + "\\" + airport));
}
