#include "ui/startup.h"

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <commctrl.h>
#include <mfapi.h>

#include <chrono>

#include "core/community.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/scope_exit.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/version.h"
#include "media/media_list.h"
#include "net/account.h"
#include "packages/install.h"
#include "packages/own_folders.h"
#include "packages/recovery.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32/handles.h"
#include "ui/look.h"
#include "ui/ui_state.h"

namespace ui {

UiState gUi;

namespace {

// How long the program's end waits for its workers: what's new and a session check end in
// well under it; an install left running when the user quit would not end in any wait.
constexpr std::chrono::milliseconds kWorkersAtExit{2000};

// The banner from resource 200; none when it is missing or can't be decoded.
Gdiplus::Image* LoadBanner(HINSTANCE instance) {
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(10));
  HGLOBAL loaded = resource ? LoadResource(instance, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = resource ? SizeofResource(instance, resource) : 0;
  if (!bytes || size == 0) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  void* target = GlobalLock(memory);
  memcpy(target, bytes, size);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return nullptr;
  }
  Gdiplus::Image* image = Gdiplus::Image::FromStream(stream);
  stream->Release();
  if (image && image->GetLastStatus() != Gdiplus::Ok) {
    delete image;
    image = nullptr;
  }
  return image;
}

void RegisterWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(101));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

void SetFont(HWND control, HFONT font) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

LRESULT DragHitTest(HWND window, WPARAM wParam, LPARAM lParam, bool listsAreClient) {
  const LRESULT hit = DefWindowProcW(window, WM_NCHITTEST, wParam, lParam);
  if (hit != HTCLIENT) return hit;
  POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ScreenToClient(window, &point);
  HWND child = ChildWindowFromPointEx(window, point, CWP_SKIPINVISIBLE);
  if (!child || child == window) return HTCAPTION;
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Edit") == 0) return HTCLIENT;
  if (listsAreClient &&
      (lstrcmpiW(className, L"ListBox") == 0 || lstrcmpiW(className, L"ComboBox") == 0)) {
    return HTCLIENT;
  }
  if (lstrcmpiW(className, L"Button") == 0) {
    if (!listsAreClient) return HTCLIENT;  // the login window: every button
    return (GetWindowLongW(child, GWL_STYLE) & 0x0B) ? HTCLIENT : HTCAPTION;
  }
  return HTCAPTION;
}

void PrepareLook(HINSTANCE instance) {
  // The fonts are made for each window's scale as it is laid out.
  ForgetScaledLook();
  gUi.bannerImage.reset(LoadBanner(instance));
}

void CreateInstallerWindows(HINSTANCE instance) {
  gUi.instance = instance;
  RegisterWindowClass(instance, L"ORVI_Login", LoginWndProc);
  RegisterWindowClass(instance, L"ORVI_Main", MainWndProc);
  core::gState.loginWindow =
      CreateWindowExW(0, L"ORVI_Login", core::kWindowTitle, 0x00C80000, CW_USEDEFAULT,
                      CW_USEDEFAULT, 390, 320, nullptr, nullptr, instance, nullptr);
  // Clip-children keeps the window's own erase and paint off its controls, which Wine
  // otherwise leaves painted over.
  core::gState.mainWindow =
      CreateWindowExW(0, L"ORVI_Main", core::kWindowTitle, 0x00CA0000 | WS_CLIPCHILDREN,
                      CW_USEDEFAULT, CW_USEDEFAULT, 1100, 800, nullptr, nullptr, instance, nullptr);
}

int RunStartup(HINSTANCE instance) {
  gUi.instance = instance;
  const platform::win32::GdiplusSession gdiplus;
  INITCOMMONCONTROLSEX controls = {sizeof controls,
                                   ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
  InitCommonControlsEx(&controls);
  const platform::win32::ComApartment com(COINIT_APARTMENTTHREADED);
  const platform::win32::MediaFoundationSession mediaFoundation;
  // The fonts and the banner live as long as the windows; the banner goes before GDI+.
  PrepareLook(instance);
  const core::ScopeExit lookGone([] {
    ForgetScaledLook();
    gUi.bannerImage.reset();
  });
  for (auto& flag : core::gState.busy) flag.exchange(0);

  core::StartLog(core::DefaultLogFolder());
  const core::ScopeExit logWritten([] {
    core::LogInfo("start", "the program ends");
    core::StopLog();
  });
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  core::LogInfo("start", std::string("Orvane Installer ") + core::kProgramVersion + " on " +
                             platform::SystemDescription() + ", " + std::to_string(dpi) + " dpi");
  media::LoadSettingsAndCustomMedia();
  const std::string settings = core::SettingsFilePath();
  core::LogInfo("start", settings.empty() ? std::string("settings: no application-data folder")
                         : platform::PathExists(settings)
                             ? "settings read from " + settings + ", " +
                                   std::to_string(media::CustomMediaSnapshot().size()) +
                                   " custom track(s)"
                             : "settings: none yet at " + settings);
  core::LogInfo(
      "start", "Community folder from the settings: " +
                   (core::gState.community.empty() ? std::string("none") : core::gState.community));
  if (core::gState.community.empty()) {
    core::gState.community = core::DetectCommunityFolder();
    core::LogInfo("start", core::gState.community.empty()
                               ? "no Community folder found in the simulator's settings"
                               : "Community folder found in the simulator's settings: " +
                                     core::gState.community);
  }
  // An install or removal killed last time is finished or rolled back before anything else.
  packages::RecoverInterruptedInstalls();
  // "Done." comes when the new version is in place; the old one goes while the user goes on.
  packages::DeleteReplacedInBackground();

  CreateInstallerWindows(instance);
  HWND login = static_cast<HWND>(core::gState.loginWindow);
  HWND main = static_cast<HWND>(core::gState.mainWindow);
  if (!core::gState.token.empty()) {
    ShowWindow(main, SW_SHOW);
    UpdateWindow(main);
    core::Post<core::UM_SIGNED_IN>(main, 0);
    net::StartSessionCheck();
  } else {
    ShowWindow(login, SW_SHOW);
    UpdateWindow(login);
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    if (HandleDialogKeys(&message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The windows are gone: a replaced version still being deleted is finished out of sight
  // (a kill meanwhile leaves the rest to the next start).
  packages::WaitForCleanUps();
  // A worker still at work (what's new being read, an install the user chose to leave) gets
  // a moment to end; one that does not ends with the process (see wWinMain).
  if (!core::WaitForWorkers(kWorkersAtExit)) {
    core::LogWarning("start", std::to_string(core::RunningWorkers()) +
                                  " background task(s) still at work: they end with the program");
  }
  return static_cast<int>(message.wParam);
}

}  // namespace ui
