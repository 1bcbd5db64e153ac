// The main window: layout and painting, every command, drop and private message.
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <commctrl.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <uxtheme.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/community.h"
#include "core/json_util.h"
#include "core/settings.h"
#include "core/state.h"
#include "media/media_list.h"
#include "media/package_files.h"
#include "media/pipeline.h"
#include "net/account.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/install.h"
#include "packages/progress.h"
#include "platform/fs.h"
#include "platform/unicode.h"
#include "ui/look.h"
#include "ui/notice.h"
#include "ui/profile_commands.h"
#include "ui/startup.h"
#include "ui/ui_state.h"

namespace ui {
namespace {

constexpr COLORREF kListBackground = RGB(22, 22, 26);
constexpr COLORREF kCheckBackground = RGB(70, 70, 78);
constexpr COLORREF kTrack = RGB(50, 50, 55);
constexpr COLORREF kFill = RGB(70, 130, 220);
constexpr COLORREF kUpdateBorder = RGB(200, 160, 40);
constexpr const wchar_t* kOptionsKey = L"Software\\orvane\\Installer";
constexpr const char* kPackage = "\\voraruravovi-calyra2";

HBRUSH CachedBrush(COLORREF colour) {
  static HBRUSH list = nullptr;
  static HBRUSH check = nullptr;
  if (colour == kListBackground) return KeptBrush(&list, kListBackground);
  if (colour == kCheckBackground) return KeptBrush(&check, kCheckBackground);
  return BackgroundBrush();
}

struct InstallJob {
  HWND window;
  uint32_t product;
  InstallOptions options;
};

struct MediaJob {
  HWND window;
  std::string community;
};

void SetStatus(HWND window, const std::wstring& text) {
  SetDlgItemTextW(window, IDC_STATUS, text.c_str());
}

HWND Make(HWND window, int id, const wchar_t* className, const wchar_t* text, DWORD style,
          DWORD exStyle, int x, int y, int width, int height, HFONT font) {
  HWND control =
      CreateWindowExW(exStyle, className, text, WS_CHILD | style, x, y, width, height, window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), gUi.instance, nullptr);
  SetFont(control, font);
  return control;
}

HWND Visible(HWND window, int id, const wchar_t* className, const wchar_t* text, DWORD style, int x,
             int y, int width, int height, HFONT font = nullptr, DWORD exStyle = 0) {
  return Make(window, id, className, text, WS_VISIBLE | style, exStyle, x, y, width, height,
              font ? font : gUi.normalFont);
}

void MakeRow(HWND window, int product, int x, int y, int titleWidth, int statusWidth, int barWidth,
             int titleTop, int lineTop, int buttonTop, int barTop) {
  const std::wstring name = Utf8ToWide(kProducts[product].displayName);
  Visible(window, RowId(product, kRowTitle), L"STATIC", name.c_str(), 0, x, y + titleTop,
          titleWidth, 18, gUi.boldFont);
  Visible(window, RowId(product, kRowInstalled), L"STATIC", L"", 0, x, y + lineTop, titleWidth, 18);
  Make(window, RowId(product, kRowInstall), L"BUTTON", L"", BS_OWNERDRAW | WS_TABSTOP, 0, x,
       y + buttonTop, 110, 24, gUi.normalFont);
  Make(window, RowId(product, kRowRemove), L"BUTTON", L"", BS_OWNERDRAW | WS_TABSTOP, 0, 140,
       y + buttonTop, 80, 24, gUi.normalFont);
  Visible(window, RowId(product, kRowStatus), L"STATIC", L"", 0, 228, y + buttonTop, statusWidth,
          24);
  Make(window, RowId(product, kRowProgress), L"STATIC", L"", SS_OWNERDRAW, 0, x, y + barTop,
       barWidth, 18, gUi.normalFont);
}

void ReadOptions(HWND window) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  const auto apply = [&](const std::wstring& name, int id) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS) {
      CheckDlgButton(window, id, value ? BST_CHECKED : BST_UNCHECKED);
    }
  };
  apply(L"CalyraMedia", IDC_OPT_MEDIA);
  apply(L"CalyraRans", IDC_OPT_TOWPLANE);
  for (int k = 0; k < kVoiceCount; ++k)
    apply(L"CalyraVoice" + std::to_wstring(k), IDC_VOICE_BASE + k);
  RegCloseKey(key);
}

void WriteOptions(const InstallOptions& options) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const auto put = [&](const std::wstring& name, bool on) {
    const DWORD value = on ? 1 : 0;
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
  };
  put(L"CalyraMedia", options.flags[kOptionMedia]);
  put(L"CalyraRans", options.flags[kOptionTowPlane]);
  for (int k = 0; k < kVoiceCount; ++k) {
    put(L"CalyraVoice" + std::to_wstring(k), options.flags[kOptionFirstVoice + k]);
  }
  RegCloseKey(key);
}

void Create(HWND window) {
  CenterWithClient(window, 1060, 680);
  BOOL dark = TRUE;
  DwmSetWindowAttribute(window, kDarkTitleBar, &dark, sizeof dark);
  COLORREF caption = 1;
  DwmSetWindowAttribute(window, kCaptionColour, &caption, sizeof caption);

  Visible(window, IDC_SIGNED_IN, L"STATIC", L"", 0, 22, 128, 866, 17);
  Visible(window, IDC_SIGN_OUT, L"BUTTON", L"Sign Out", BS_PUSHBUTTON | WS_TABSTOP, 898, 127, 80,
          22);
  Visible(window, -1, L"STATIC", L"MSFS Community Folder:", 0, 22, 158, 200, 16);
  Visible(window, IDC_FOLDER, L"EDIT", L"", ES_AUTOHSCROLL | ES_READONLY, 22, 178, 798, 22, nullptr,
          WS_EX_CLIENTEDGE);
  Visible(window, IDC_BROWSE, L"BUTTON", L"Browse", BS_PUSHBUTTON | WS_TABSTOP, 840, 178, 70, 22);
  Visible(window, IDC_AUTO, L"BUTTON", L"Auto", BS_PUSHBUTTON | WS_TABSTOP, 914, 178, 64, 22);

  int y = 218;
  MakeRow(window, 0, 22, y, 340, 134, 340, 0, 22, 44, 72);
  Visible(window, -1, L"STATIC", L"Optional components:", 0, 22, y + 94, 200, 16);
  const DWORD check = BS_AUTOCHECKBOX | WS_TABSTOP;
  Visible(window, IDC_OPT_MEDIA, L"BUTTON", L"Media files", check, 22, y + 111, 185, 20);
  Visible(window, IDC_OPT_TOWPLANE, L"BUTTON", L"Rans S6 tow plane", check, 222, y + 111, 150, 20);
  Visible(window, -1, L"STATIC", L"NAV Voices:", 0, 22, y + 133, 120, 16);
  for (int k = 0; k < kVoiceCount; ++k) {
    Visible(window, IDC_VOICE_BASE + k, L"BUTTON", Utf8ToWide(kVoicePacks[k].language).c_str(),
            check, 26 + 85 * (k % 4), 218 + 150 + 22 * (k / 4), 77, 20);
  }
  CheckDlgButton(window, IDC_OPT_MEDIA, BST_CHECKED);
  CheckDlgButton(window, IDC_OPT_TOWPLANE, BST_CHECKED);
  for (int k = 0; k < kVoiceCount; ++k) CheckDlgButton(window, IDC_VOICE_BASE + k, BST_CHECKED);
  ReadOptions(window);

  Visible(window, -1, L"STATIC", L"SD Card \u2014 Profiles", 0, 378, y, 295, 18, gUi.boldFont);
  Visible(window, -1, L"STATIC", L"\u2190 drop .orvprofile files", 0, 378, y + 20, 295, 14);
  const DWORD list = WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
  HWND profiles = Visible(window, IDC_PROFILE_LIST, L"LISTBOX", L"", list, 378, y + 36, 295, 130,
                          nullptr, WS_EX_CLIENTEDGE);
  FillProfileList(profiles);
  Visible(window, IDC_PROFILE_EXPORT, L"BUTTON", L"Export .orvprofile", BS_PUSHBUTTON | WS_TABSTOP,
          378, y + 170, 145, 22);
  Visible(window, IDC_PROFILE_DELETE, L"BUTTON", L"Delete", BS_PUSHBUTTON | WS_TABSTOP, 527,
          y + 170, 145, 22);
  Visible(window, -1, L"STATIC", L"", SS_GRAYRECT, 677, y, 2, 196);
  Visible(window, -1, L"STATIC", L"Custom Media", 0, 685, y, 295, 18, gUi.boldFont);
  Visible(window, -1, L"STATIC", L"\u2190 drop .mp3 / .wav files", 0, 685, y + 20, 295, 14);
  HWND media = Visible(window, IDC_MEDIA_LIST, L"LISTBOX", L"", list | LBS_EXTENDEDSEL, 685, y + 36,
                       295, 130, nullptr, WS_EX_CLIENTEDGE);
  for (const CustomMediaEntry& entry : CustomMediaSnapshot()) {
    SendMessageW(media, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(entry.title).c_str()));
  }
  Visible(window, IDC_MEDIA_REMOVE, L"BUTTON", L"Remove Selected", BS_PUSHBUTTON | WS_TABSTOP, 685,
          y + 170, 295, 22);
  Visible(window, IDC_MANUAL_GLIDER, L"BUTTON", L"Calyra Manual", BS_PUSHBUTTON | WS_TABSTOP, 378,
          y + 210, 115, 24);
  Visible(window, IDC_MANUAL_VU9050, L"BUTTON", L"VU9050 Manual", BS_PUSHBUTTON | WS_TABSTOP, 499,
          y + 210, 115, 24);
  Visible(window, IDC_HOTKEYS, L"BUTTON", L"Hotkey Bindings", BS_PUSHBUTTON | WS_TABSTOP, 620,
          y + 210, 115, 24);
  const int end = std::max(y + 210 + 28, y + 150 + 92);
  gUi.cards[0] = {16, y - 4, 1028, end + 10};
  gUi.cardsReady = true;
  y = end;

  for (int product = 1; product < kProductCount; ++product) {
    MakeRow(window, product, 22, y, 956, 772, 956, 28, 50, 72, 100);
    gUi.cards[product] = {16, y + 24, 1028, y + 142};
    y += 128;
  }
  Visible(window, IDC_CLOSE, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, 904, y + 14, 74, 24);
  Visible(window, IDC_STATUS, L"STATIC", L"", 0, 22, y + 18, 872, 18);

  DragAcceptFiles(window, TRUE);
  ChangeWindowMessageFilterEx(window, WM_DROPFILES, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(window, 0x0049, MSGFLT_ALLOW, nullptr);
  CenterWithClient(window, 1044, y + 74);
  EnumChildWindows(window, FlattenPushButton, 0);
  SetTimer(window, 1, 100, nullptr);
}

void Refresh(HWND window, int product) {
  const RowView view = ComputeRowView(product);
  if (HWND title = GetDlgItem(window, RowId(product, kRowTitle))) {
    SetWindowTextW(title, Utf8ToWide(view.title).c_str());
  }
  if (HWND install = GetDlgItem(window, RowId(product, kRowInstall))) {
    ShowWindow(install, view.installShown ? SW_SHOW : SW_HIDE);
    if (view.installShown) {
      SetWindowTextW(install, Utf8ToWide(view.installLabel).c_str());
      InvalidateRect(install, nullptr, TRUE);
    }
    EnableWindow(install, view.installEnabled);
    InvalidateRect(install, nullptr, TRUE);
  }
  if (HWND remove = GetDlgItem(window, RowId(product, kRowRemove))) {
    SetWindowTextW(remove, L"Remove");
    ShowWindow(remove, view.removeShown ? SW_SHOW : SW_HIDE);
    EnableWindow(remove, view.removeEnabled);
    InvalidateRect(remove, nullptr, TRUE);
  }
  SetDlgItemTextW(window, RowId(product, kRowInstalled), Utf8ToWide(view.installedLine).c_str());
  SetDlgItemTextW(window, RowId(product, kRowStatus), Utf8ToWide(view.statusLine).c_str());
}

void RefreshAll(HWND window) {
  for (int product = 0; product < kProductCount; ++product) Refresh(window, product);
}

// A worker that can't be started leaves the row usable and says so.
bool StartWorker(HWND window, int product, std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::exception&) {
    if (product >= 0) {
      gState.busy[product].exchange(0);
      Refresh(window, product);
    }
    SetStatus(window, L"Could not start the background task. Please try again.");
    return false;
  }
}

void StartMediaWorker(HWND window, const std::string& community) {
  auto job = std::make_shared<MediaJob>(MediaJob{window, community});
  StartWorker(window, -1, [job] {
    const std::string result = ApplyCustomMedia(job->community, [](const std::string&) {});
    // A failure is shown instead of being dropped; success reads "Custom media updated.".
    auto* text = result.empty() ? nullptr : new std::string(result);
    PostMessageW(job->window, UM_MEDIA_UPDATED, 0, reinterpret_cast<LPARAM>(text));
  });
}

void Install(HWND window, int product) {
  if (gState.busy[product].load()) return;
  if (CurrentCommunity().empty())
    return SetStatus(window, L"Set your MSFS Community folder first.");
  gState.busy[product].exchange(1);
  Refresh(window, product);
  SetStatus(window, L"Downloading " + Utf8ToWide(kProducts[product].displayName) + L"\u2026");
  InstallOptions options;
  if (product == 0) {
    options.flags[kOptionMedia] = IsDlgButtonChecked(window, IDC_OPT_MEDIA) == BST_CHECKED;
    options.flags[kOptionTowPlane] = IsDlgButtonChecked(window, IDC_OPT_TOWPLANE) == BST_CHECKED;
    for (int k = 0; k < kVoiceCount; ++k) {
      options.flags[kOptionFirstVoice + k] =
          IsDlgButtonChecked(window, IDC_VOICE_BASE + k) == BST_CHECKED;
    }
    WriteOptions(options);
  }
  auto job =
      std::make_shared<InstallJob>(InstallJob{window, static_cast<uint32_t>(product), options});
  StartWorker(window, product, [job] {
    ProgressMeter meter(job->window, job->product, ProgressMeter::Clock::now());
    // Lines without a percent sign: the bar shows them over an empty track.
    const auto phase = [&job](const std::string& line) {
      platform::PostToWindow(job->window, UM_ROW_PROGRESS, job->product, new std::string(line),
                             FreeTextPayload);
    };
    std::string result = InstallProduct(
        static_cast<int>(job->product), job->options,
        [&meter](int percent, uint64_t done, uint64_t total) {
          FormatProgressText(meter, percent, done, total);
        },
        phase);
    if (job->product == 0 && result.empty() && !CustomMediaSnapshot().empty()) {
      result = ApplyCustomMedia(CurrentCommunity(), phase);
    }
    PostMessageW(job->window, UM_INSTALL_DONE, job->product,
                 reinterpret_cast<LPARAM>(new std::string(result)));
  });
}

void Remove(HWND window, int product) {
  if (gState.busy[product].load()) return;
  const std::string question =
      "Remove " + std::string(kProducts[product].displayName) + " from your Community folder?";
  if (ShowNotice(window, question, "Confirm", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  const std::string result = RemoveProduct(product);
  Refresh(window, product);
  SetStatus(window, result.empty() ? L"Removed." : Utf8ToWide(result));
}

void SetCommunity(HWND window, const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    gState.community = folder;
  }
  SetDlgItemTextW(window, IDC_FOLDER, Utf8ToWide(folder).c_str());
  SaveSettings();
  RefreshAll(window);
}

void Browse(HWND window) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog)))) {
    return;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(L"Select MSFS Community Folder");
  IShellItem* item = nullptr;
  if (SUCCEEDED(dialog->Show(window)) && SUCCEEDED(dialog->GetResult(&item)) && item) {
    PWSTR name = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) {
      SetCommunity(window, WideToUtf8(name));
      CoTaskMemFree(name);
    }
    item->Release();
  }
  dialog->Release();
}

void Auto(HWND window) {
  const std::string found = DetectCommunityFolder();
  if (found.empty()) return SetStatus(window, L"Could not auto-detect. Use Browse.");
  SetCommunity(window, found);
  SetStatus(window, L"Community folder detected.");
}

void OpenDocument(HWND window, int id) {
  const std::string community = CurrentCommunity();
  if (community.empty()) return SetStatus(window, L"Set your MSFS Community folder first.");
  const std::string instruments = community + kPackage + "\\html_ui\\Pages\\VCockpit\\Instruments";
  if (id == IDC_HOTKEYS) {
    const std::string page = instruments + "\\Calyra2_Hotkey\\Calyra2_Hotkey_Bindings.html";
    if (!platform::PathExists(page)) {
      return SetStatus(window, L"Hotkey bindings file not found \u2014 install Calyra 2 first.");
    }
    if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", Utf8ToWide(page).c_str(), nullptr,
                                                nullptr, SW_SHOWNORMAL)) <= 32) {
      SetStatus(window, L"Could not open file. Try installing a PDF reader or web browser.");
    }
    return;
  }
  const bool glider = id == IDC_MANUAL_GLIDER;
  const std::string folder = instruments + "\\Documentation";
  const std::string manual = folder + (glider ? "\\Calyra2_Manual.pdf" : "\\VU9050_Manual.pdf");
  if (!platform::PathExists(manual)) {
    return SetStatus(window, glider ? L"Calyra 2 manual not found. Reinstall Calyra 2 to get the "
                                      L"latest manuals."
                                    : L"VU9050 manual not found. Reinstall Calyra 2 to get the "
                                      L"latest manuals.");
  }
  if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", Utf8ToWide(manual).c_str(), nullptr,
                                              nullptr, SW_SHOWNORMAL)) <= 32) {
    ShellExecuteW(nullptr, L"explore", Utf8ToWide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    SetStatus(window,
              L"No PDF reader found. Opening folder \u2014 double-click the PDF to open "
              L"with your browser.");
  }
}

void RemoveSelectedMedia(HWND window) {
  HWND list = GetDlgItem(window, IDC_MEDIA_LIST);
  if (!list) return;
  const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (count < 1) return;
  std::vector<int> selected(static_cast<size_t>(count));
  SendMessageW(list, LB_GETSELITEMS, count, reinterpret_cast<LPARAM>(selected.data()));
  std::sort(selected.rbegin(), selected.rend());
  bool empty;
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    for (int index : selected) {
      SendMessageW(list, LB_DELETESTRING, index, 0);
      if (index >= 0 && static_cast<size_t>(index) < gState.customMedia.size()) {
        gState.customMedia.erase(gState.customMedia.begin() + index);
      }
    }
    empty = gState.customMedia.empty();
  }
  SaveCustomMedia();
  const std::string community = CurrentCommunity();
  if (community.empty()) return;
  if (!empty) {
    SetStatus(window, L"Updating custom media...");
    return StartMediaWorker(window, community);
  }
  const std::string package = community + kPackage;
  RunCommand(DeleteTreeCommand(community + kSoundCustomMedia), 10000);
  RunCommand(DeleteTreeCommand(community + kWaveCustomMedia), 10000);
  RemoveSoundXmlBlock(package + "\\SimObjects\\Airplanes\\Calyra2\\common\\sound\\sound.xml");
  RemoveWatchScriptMedia(package +
                         "\\html_ui\\Pages\\VCockpit\\Instruments\\VidavOvada\\ViridIzuvo.de");
  SetStatus(window, L"Custom media removed.");
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void Drop(HWND window, HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  bool added = false;
  for (UINT i = 0; i < count; ++i) {
    wchar_t path[MAX_PATH] = {};
    DragQueryFileW(drop, i, path, MAX_PATH);
    std::wstring lower = path;
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    if (EndsWith(lower, L".orvprofile")) {
      SetStatus(window, L"Importing .orvprofile...");
      ImportDroppedProfile(path, GetDlgItem(window, IDC_PROFILE_LIST),
                           GetDlgItem(window, IDC_STATUS));
      continue;
    }
    if (!EndsWith(lower, L".mp3") && !EndsWith(lower, L".wav")) continue;
    const std::string utf8 = WideToUtf8(path);
    bool duplicate = false;
    {
      std::lock_guard<std::mutex> lock(gState.mutex);
      for (const CustomMediaEntry& entry : gState.customMedia) {
        duplicate = duplicate || lstrcmpiW(Utf8ToWide(entry.path).c_str(), path) == 0;
      }
      if (!duplicate) gState.customMedia.push_back({utf8, TitleFromPath(utf8)});
    }
    if (duplicate) continue;
    SendMessageW(GetDlgItem(window, IDC_MEDIA_LIST), LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(Utf8ToWide(TitleFromPath(utf8)).c_str()));
    added = true;
  }
  DragFinish(drop);
  if (!added) return;
  SaveCustomMedia();
  const std::string community = CurrentCommunity();
  if (community.empty()) return;
  SetStatus(window, L"Processing custom media\u2026");
  StartMediaWorker(window, community);
}

void SignOut(HWND window) {
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    gState.token.clear();
    gState.username.clear();
    gState.savedPass.clear();
  }
  SaveSettings();
  ShowWindow(window, SW_HIDE);
  HWND login = static_cast<HWND>(gState.loginWindow);
  SetDlgItemTextW(login, IDC_PASSWORD, L"");
  SetDlgItemTextW(login, IDC_LOGIN_STATUS, L"");
  EnableWindow(GetDlgItem(login, IDC_SIGN_IN), TRUE);
  ShowWindow(login, SW_SHOW);
}

void SessionResult(HWND window, std::unique_ptr<std::string> text) {
  if (!text) return;
  if (text->empty()) {
    PostMessageW(window, UM_SIGNED_IN, 0, 0);
  } else if (*text == "expired") {
    ShowWindow(window, SW_HIDE);
    HWND login = static_cast<HWND>(gState.loginWindow);
    SetDlgItemTextW(login, IDC_PASSWORD, L"");
    {
      std::lock_guard<std::mutex> lock(gState.mutex);
      gState.savedPass.clear();
    }
    SaveSettings();
    SetDlgItemTextW(login, IDC_LOGIN_STATUS, L"Session expired. Please sign in.");
    EnableWindow(GetDlgItem(login, IDC_SIGN_IN), TRUE);
    ShowWindow(login, SW_SHOW);
  }
}

void SignedIn(HWND window) {
  std::string username;
  std::string community;
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    username = gState.username;
    community = gState.community;
  }
  SetDlgItemTextW(window, IDC_SIGNED_IN, (L"Signed in as:  " + Utf8ToWide(username)).c_str());
  if (!community.empty()) SetDlgItemTextW(window, IDC_FOLDER, Utf8ToWide(community).c_str());
  SetStatus(window, L"Checking versions\u2026");
  RefreshAll(window);
  StartVersionsQuery();
  // The whole window with its controls: a window without clip-children paints over them
  // when it erases, so they are redrawn too (Windows does so by default; Wine needs asking).
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void VersionsResult(HWND window, std::unique_ptr<Json> value) {
  // Only an object's string members are used; anything else reads as unknown.
  if (value && value->is_object()) {
    std::lock_guard<std::mutex> lock(gState.mutex);
    for (int k = 0; k < kProductCount; ++k) {
      std::string version;
      gState.newestVersions[k] =
          LookupString(*value, kVersionMembers[k], "", &version) ? version : "";
    }
  }
  RefreshAll(window);
  SetStatus(window, L"");
}

void InstallDone(HWND window, int product, std::unique_ptr<std::string> text) {
  gState.busy[product].exchange(0);
  if (HWND bar = GetDlgItem(window, RowId(product, kRowProgress))) {
    SetWindowTextW(bar, L"");
    ShowWindow(bar, SW_HIDE);
  }
  SetStatus(window, text && !text->empty() ? Utf8ToWide(*text) : L"Done.");
  Refresh(window, product);
}

void RowProgress(HWND window, int product, std::unique_ptr<std::string> text) {
  HWND bar = GetDlgItem(window, RowId(product, kRowProgress));
  if (!bar || !text) return;
  ShowWindow(bar, SW_SHOW);
  SetWindowTextW(bar, Utf8ToWide(*text).c_str());
  InvalidateRect(bar, nullptr, FALSE);
}

// Quitting while an install runs asks first: the user may not know it is still working.
void Quit(HWND window) {
  bool running = false;
  for (const auto& flag : gState.busy) running = running || flag.load() != 0;
  if (running && ShowNotice(window, "An installation is still running. Quit anyway?", "Confirm",
                            MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  DestroyWindow(window);
}

void Command(HWND window, int id) {
  switch (id) {
    case IDC_SIGN_OUT:
      return SignOut(window);
    case IDC_BROWSE:
      return Browse(window);
    case IDC_AUTO:
      return Auto(window);
    case IDC_CLOSE:
      return Quit(window);
    case IDOK:  // Enter: the focused button, as a dialog would
      if (HWND focus = GetFocus(); focus && IsChild(window, focus)) {
        wchar_t className[16] = {};
        GetClassNameW(focus, className, 16);
        const LONG type = GetWindowLongW(focus, GWL_STYLE) & BS_TYPEMASK;
        if (lstrcmpiW(className, L"Button") == 0 &&
            (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW)) {
          SendMessageW(focus, BM_CLICK, 0, 0);
        }
      }
      return;
    case IDC_HOTKEYS:
    case IDC_MANUAL_GLIDER:
    case IDC_MANUAL_VU9050:
      return OpenDocument(window, id);
    case IDC_PROFILE_EXPORT:
      return ExportProfileSlot(window, GetDlgItem(window, IDC_PROFILE_LIST),
                               GetDlgItem(window, IDC_STATUS));
    case IDC_PROFILE_DELETE:
      return DeleteProfileSlot(window, GetDlgItem(window, IDC_PROFILE_LIST),
                               GetDlgItem(window, IDC_STATUS));
    case IDC_MEDIA_REMOVE:
      return RemoveSelectedMedia(window);
  }
  for (int product = 0; product < kProductCount; ++product) {
    if (id == RowId(product, kRowInstall)) return Install(window, product);
    if (id == RowId(product, kRowRemove)) return Remove(window, product);
  }
}

COLORREF PulseColour() {
  float t = static_cast<float>(GetTickCount64() % 1500) / 1500.0f;
  if (t >= 0.5f) t = 1 - t;
  t = 2 * t;
  return RGB(static_cast<int>(70 + 185 * t) & 0xFF, static_cast<int>(130 + 85 * t) & 0xFF,
             static_cast<int>(220 - 180 * t) & 0xFF);
}

void DrawActionButton(const DRAWITEMSTRUCT* item) {
  wchar_t text[64] = {};
  GetWindowTextW(item->hwndItem, text, 64);
  // A disabled button (its product's install runs) must not look pressable, nor pulse.
  const bool disabled = (item->itemState & ODS_DISABLED) != 0;
  const bool update = !disabled && wcsstr(text, L"Update") != nullptr;
  const COLORREF face = disabled                           ? kDisabledFace
                        : (item->itemState & ODS_SELECTED) ? kButtonPushed
                        : update                           ? PulseColour()
                                                           : kButtonFace;
  HBRUSH brush = CreateSolidBrush(face);
  FillRect(item->hDC, &item->rcItem, brush);
  DeleteObject(brush);
  HPEN pen = CreatePen(PS_SOLID, 1,
                       disabled ? kDisabledBorder
                       : update ? kUpdateBorder
                                : kButtonBorder);
  HGDIOBJ oldPen = SelectObject(item->hDC, pen);
  HGDIOBJ oldBrush = SelectObject(item->hDC, GetStockObject(HOLLOW_BRUSH));
  Rectangle(item->hDC, item->rcItem.left, item->rcItem.top, item->rcItem.right,
            item->rcItem.bottom);
  SelectObject(item->hDC, oldBrush);
  SelectObject(item->hDC, oldPen);
  DeleteObject(pen);
  SetTextColor(item->hDC, disabled ? kDisabledText : RGB(255, 255, 255));
  SetBkMode(item->hDC, TRANSPARENT);
  RECT rect = item->rcItem;
  DrawTextW(item->hDC, text, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (item->itemState & ODS_FOCUS) {
    InflateRect(&rect, -3, -3);
    DrawFocusRect(item->hDC, &rect);
  }
}

void DrawRowProgress(const DRAWITEMSTRUCT* item) {
  wchar_t text[256] = {};
  GetWindowTextW(item->hwndItem, text, 256);
  const std::wstring line = text;
  int percent = 0;
  const size_t sign = line.find(L'%');
  if (sign != std::wstring::npos && sign > 0) {
    size_t start = sign;
    while (start > 0 && iswdigit(line[start - 1])) --start;
    if (start < sign) percent = _wtoi(line.substr(start, sign - start).c_str());
  }
  HBRUSH track = CreateSolidBrush(kTrack);
  FillRect(item->hDC, &item->rcItem, track);
  DeleteObject(track);
  if (line.empty()) return;
  const RECT& r = item->rcItem;
  RECT filled = {r.left, r.top, r.left + (r.right - r.left) * percent / 100, r.bottom};
  HBRUSH fill = CreateSolidBrush(kFill);
  FillRect(item->hDC, &filled, fill);
  DeleteObject(fill);
  HGDIOBJ oldFont = SelectObject(
      item->hDC, reinterpret_cast<HFONT>(SendMessageW(item->hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(item->hDC, TRANSPARENT);
  RECT textRect = {r.left + 3, r.top, r.right - 3, r.bottom};
  const UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  const RECT rest = {filled.right, r.top, r.right, r.bottom};
  for (const auto& [clip, colour] :
       {std::pair{filled, RGB(255, 255, 255)}, std::pair{rest, RGB(30, 30, 30)}}) {
    const int saved = SaveDC(item->hDC);
    IntersectClipRect(item->hDC, clip.left, clip.top, clip.right, clip.bottom);
    SetTextColor(item->hDC, colour);
    DrawTextW(item->hDC, text, -1, &textRect, format);
    RestoreDC(item->hDC, saved);
  }
  SelectObject(item->hDC, oldFont);
}

void DrawRoundedCard(Gdiplus::Graphics& graphics, Gdiplus::Pen& pen, const CardRect& card) {
  if (card.right <= card.left || card.bottom <= card.top) return;
  Gdiplus::GraphicsPath path;
  path.AddArc(card.left, card.top, 20, 20, 180, 90);
  path.AddArc(card.right - 20, card.top, 20, 20, 270, 90);
  path.AddArc(card.right - 20, card.bottom - 20, 20, 20, 0, 90);
  path.AddArc(card.left, card.bottom - 20, 20, 20, 90, 90);
  path.CloseFigure();
  graphics.DrawPath(&pen, &path);
}

void PaintTo(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  PaintHeader(dc, client.right, 120, 135, 30, 90, false);
  if (gUi.cardsReady) {
    Gdiplus::Graphics graphics(dc);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::Pen pen(Gdiplus::Color(255, GetRValue(kCardOutline), GetGValue(kCardOutline),
                                    GetBValue(kCardOutline)),
                     3.0f);
    for (const CardRect& card : gUi.cards) DrawRoundedCard(graphics, pen, card);
  }
}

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
      SetWindowTheme(button, nullptr, nullptr);
      SetBkColor(dc, kCheckBackground);
      RECT client;
      GetClientRect(button, &client);
      FillRect(dc, &client, CachedBrush(kCheckBackground));
      return reinterpret_cast<LRESULT>(CachedBrush(kCheckBackground));
    }
    default:  // statics and the read-only folder field
      SetBkColor(dc, kBackground);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(CachedBrush(kBackground));
  }
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      Create(window);
      return 0;
    case WM_SIZE: {
      const int width = LOWORD(lParam);
      const int height = HIWORD(lParam);
      if (HWND close = GetDlgItem(window, IDC_CLOSE)) {
        SetWindowPos(close, nullptr, width - 96, height - 36, 74, 24, SWP_NOZORDER);
      }
      if (HWND status = GetDlgItem(window, IDC_STATUS)) {
        SetWindowPos(status, nullptr, 22, height - 32, width - 128, 18, SWP_NOZORDER);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      return EraseDark(window, reinterpret_cast<HDC>(wParam));
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      PaintTo(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintTo(window, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const int part = (static_cast<int>(item->CtlID) - IDC_ROW_BASE) % 10;
      const bool row =
          item->CtlID >= IDC_ROW_BASE && item->CtlID < IDC_ROW_BASE + 10 * kProductCount;
      if (row && (part == kRowInstall || part == kRowRemove)) {
        DrawActionButton(item);
        return 1;
      }
      if (row && part == kRowProgress) {
        DrawRowProgress(item);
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
      if (wParam == 1) {
        for (int product = 0; product < kProductCount; ++product) {
          HWND install = GetDlgItem(window, RowId(product, kRowInstall));
          wchar_t text[64] = {};
          if (install && IsWindowVisible(install) && GetWindowTextW(install, text, 64) &&
              wcsstr(text, L"Update")) {
            InvalidateRect(install, nullptr, FALSE);
          }
        }
      }
      return 0;
    case WM_COMMAND:
      Command(window, LOWORD(wParam));
      return 0;
    case WM_DROPFILES:
      Drop(window, reinterpret_cast<HDROP>(wParam));
      return 0;
    case UM_SESSION_RESULT:
      SessionResult(window, std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
      return 0;
    case UM_SIGNED_IN:
      SignedIn(window);
      return 0;
    case UM_VERSIONS_RESULT:
      VersionsResult(window, std::unique_ptr<Json>(reinterpret_cast<Json*>(lParam)));
      return 0;
    case UM_INSTALL_DONE:
      InstallDone(window, static_cast<int>(wParam),
                  std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
      return 0;
    case UM_ROW_PROGRESS:
      RowProgress(window, static_cast<int>(wParam),
                  std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
      return 0;
    case UM_MEDIA_UPDATED: {
      std::unique_ptr<std::string> failure(reinterpret_cast<std::string*>(lParam));
      SetStatus(window, failure ? Utf8ToWide(*failure) : L"Custom media updated.");
      return 0;
    }
    case WM_CLOSE:
      Quit(window);
      return 0;
    case WM_ACTIVATE:
      // The keyboard starts at the first control that takes it, as in a dialog.
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        if (!focus || !IsChild(window, focus)) SetFocus(GetNextDlgTabItem(window, nullptr, FALSE));
      }
      return 0;
    case WM_DESTROY:
      DragAcceptFiles(window, FALSE);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace ui
