/*
 * Carries out the main window's commands and the messages its background work sends back.
 * DoCommand maps a control id to an action. Long work (installs, custom media builds, update
 * previews) runs on core::StartWorker workers that report back only through core::Post messages,
 * and the handlers for those messages update the controls. RefreshRow rebuilds one product's row
 * from packages::ComputeRowView. Per-product busy and pauseRequested atomics in core::gState keep
 * an install of a product from starting twice. Busy is set before a worker starts, and it is
 * cleared either by InstallDone or right away when the worker cannot be started. The community
 * folder, account fields and versions in core::gState are read and written under its mutex.
 */
#include "ui/main_commands.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/community.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "media/media_list.h"
#include "media/package_files.h"
#include "media/pipeline.h"
#include "net/account.h"
#include "net/rate_limit.h"
#include "net/stop.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/documents.h"
#include "packages/fetch.h"
#include "packages/install.h"
#include "packages/install_options.h"
#include "packages/local_archive.h"
#include "packages/outcome.h"
#include "packages/preflight.h"
#include "packages/progress.h"
#include "packages/removal.h"
#include "packages/row_view.h"
#include "packages/update_preview.h"
#include "platform/fs.h"
#include "platform/unicode.h"
#include "platform/win32/handles.h"
#include "ui/notice.h"
#include "ui/profile_commands.h"
#include "ui/row_progress.h"
#include "ui/ui_state.h"
#include "ui/window_text.h"

namespace ui {

namespace {

using platform::win32::ComRef;

// Time allowed, in milliseconds, for the command that deletes a custom media folder.
constexpr uint32_t kMediaFolderDeleteLimitMs = 10000;

// How often a media rebuild held back by the running simulator looks again.
constexpr auto kSimulatorPoll = std::chrono::seconds(2);

// StartWorker returns false when no worker was started; only then is the failure shown here.
void StartMediaWorker(HWND window, const std::string& community) {
  if (!core::StartWorker([window, community] {
        // The simulator holds the glider's files: the rebuild waits until it closes.
        for (bool told = false;; told = true) {
          const packages::InstallOutcome closed = packages::CheckSimulatorClosed();
          if (closed.ok()) break;
          if (!told) {
            core::Post<core::UM_STATUS_LINE>(window, 0,
                                             "Microsoft Flight Simulator is running (" +
                                                 closed.program +
                                                 "): the custom media is built when it closes.");
          }
          std::this_thread::sleep_for(kSimulatorPoll);
        }
        const std::string result = media::ApplyCustomMedia(
            community, [](const std::string& line) { core::LogInfo("media", line); });
        // A failure is shown instead of being dropped; success reads "Custom media updated.".
        if (result.empty()) {
          core::Post<core::UM_MEDIA_UPDATED>(window, 0);
        } else {
          core::Post<core::UM_MEDIA_UPDATED>(window, 0, result);
        }
      })) {
    SetStatus(window, "Could not start the background task. Please try again.");
  }
}

packages::InstallOptions OptionsOnScreen(HWND window) {
  packages::InstallOptions options;
  // A box counts as on only when BST_CHECKED; BST_INDETERMINATE reads as off.
  options.flags[packages::kOptionMedia] = IsDlgButtonChecked(window, IDC_OPT_MEDIA) == BST_CHECKED;
  options.flags[packages::kOptionTowPlane] =
      IsDlgButtonChecked(window, IDC_OPT_TOWPLANE) == BST_CHECKED;
  // Voice boxes have consecutive ids from IDC_VOICE_BASE, and each maps to one flag from
  // kOptionFirstVoice on.
  for (int k = 0; k < packages::kVoiceCount; ++k) {
    options.flags[packages::kOptionFirstVoice + k] =
        IsDlgButtonChecked(window, IDC_VOICE_BASE + k) == BST_CHECKED;
  }
  return options;
}

// What each offered update holds, read on one worker after the versions came, in the
// background: the rows show it as it arrives, and nothing waits for it.
void ReadWhatsNew(HWND window) {
  static std::atomic<bool> reading{false};
  // exchange returns the old value, so a call made while a read is running returns at once. The
  // flag is cleared when the worker ends or fails to start.
  if (reading.exchange(true)) return;
  // The boxes are read here, before the worker starts, and the worker receives a copy.
  const packages::InstallOptions options = OptionsOnScreen(window);
  const bool started = core::StartWorker([window, options] {
    for (int product = 0; product < core::kProductCount; ++product) {
      // Products that already have a preview are skipped, so a later read only fills the gaps.
      if (packages::CurrentPreviewLine(product)) continue;
      const packages::InstallOptions chosen =
          packages::IsMainGlider(product) ? options : packages::InstallOptions();
      if (std::optional<packages::UpdatePreview> preview =
              packages::ReadUpdatePreview(product, chosen)) {
        packages::KeepUpdatePreview(product, std::move(*preview));
        core::Post<core::UM_UPDATE_PREVIEW>(window, static_cast<uintptr_t>(product));
      }
    }
    reading = false;
  });
  if (!started) reading = false;
}

void ShowWhatsNew(HWND window, int product) {
  if (const std::optional<packages::PreviewLine> preview = packages::CurrentPreviewLine(product)) {
    ShowLongText(window, preview->fullText, preview->caption);
  }
}

// The row's Pause: the download stops at its next piece and the worker ends with "Paused.".
void Pause(HWND window, int product) {
  // A second Pause while one is pending does nothing.
  if (core::gState.pauseRequested[product].exchange(true)) return;
  core::LogInfo(packages::InstallLogArea(product), "pause asked");
  // The button stays disabled, because RowProgress enables it only while no pause is pending.
  if (HWND button = GetDlgItem(window, RowId(product, kRowInstall))) EnableWindow(button, FALSE);
  SetStatus(window, "Pausing\u2026");
}

// Installs the product: downloaded, or from `archive`, an archive the user dropped. While it
// downloads, the row's button pauses it.
void Install(HWND window, int product, const std::string& archive = "") {
  if (core::gState.busy[product].load()) {
    // Only while the button offers it: a click that raced its disabling does nothing.
    HWND button = GetDlgItem(window, RowId(product, kRowInstall));
    // A dropped archive never pauses a running install; it is simply ignored.
    if (archive.empty() && button && IsWindowEnabled(button)) Pause(window, product);
    return;
  }
  if (core::CurrentCommunity().empty())
    return SetStatus(window, "Set your MSFS Community folder first.");
  // The flag is cleared before the worker starts, or a pause left over from an earlier run would
  // stop this one at once.
  core::gState.pauseRequested[product] = false;
  // busy is set on this thread before the worker exists; InstallDone clears it, or the failure
  // branch below does.
  core::gState.busy[product].exchange(1);
  if (HWND bar = GetDlgItem(window, RowId(product, kRowProgress))) {
    SetText(bar, "");  // what a pause kept, until the install's first line
    ShowWindow(bar, SW_HIDE);
  }
  RefreshRow(window, product);
  SetStatus(window, (archive.empty() ? "Downloading " : "Installing ") +
                        std::string(packages::kProducts[product].displayName) + "\u2026");
  packages::InstallOptions options;
  // Only the main glider uses and saves the on-screen options; the other products install with
  // defaults.
  if (packages::IsMainGlider(product)) {
    options = OptionsOnScreen(window);
    packages::SaveInstallOptions(options);
  }
  const bool started = core::StartWorker([window, product, options, archive] {
    // The pause flag is handed to net::StopScope for as long as the worker runs.
    const net::StopScope pause(&core::gState.pauseRequested[product]);
    packages::ProgressMeter meter(window, static_cast<uint32_t>(product),
                                  packages::ProgressMeter::Clock::now());
    // Lines without a percent sign: the bar shows them over its last fill, and the status
    // line follows the work past the download (during it, it keeps what the plan said).
    const auto phase = [window, product, &meter](const core::InstallPhase& shown) {
      // After a resume the speed measurement restarts, so the bytes kept from before do not count
      // as fresh speed.
      if (shown.state == core::InstallState::kResuming) packages::SpeedStartsOver(meter);
      core::Post<core::UM_ROW_PROGRESS>(window, static_cast<uintptr_t>(product), shown);
      if (shown.state != core::InstallState::kDownloading) {
        core::Post<core::UM_STATUS_LINE>(window, 0, shown.line);
      }
    };
    std::string result =
        archive.empty()
            ? packages::InstallProduct(
                  product, options,
                  [&meter](int percent, uint64_t done, uint64_t total, uint64_t resumed) {
                    FormatProgressText(meter, percent, done, total, resumed);
                  },
                  phase,
                  [window](const std::string& line) {
                    core::Post<core::UM_STATUS_LINE>(window, 0, line);
                  })
            : packages::InstallFromLocalArchive(product, options, archive, phase);
    // Custom media is built again only after a successful install of the main glider, and only
    // when tracks are listed.
    if (packages::IsMainGlider(product) && result.empty() &&
        !media::CustomMediaSnapshot().empty()) {
      result = media::ApplyCustomMedia(core::CurrentCommunity(), [&phase](const std::string& line) {
        phase({core::InstallState::kCustomMedia, line});
      });
    }
    // The log keeps the cause behind a failure's one line.
    if (!result.empty() && result != packages::kPausedText && !core::LogFolder().empty()) {
      // A pause is not a failure, and nothing is pointed to when there is no log folder.
      result += " Details are in the log.";
    }
    // What is now installed, whichever way it came: the row may have offered another version.
    if (result.empty()) {
      result = "Installed " + std::string(packages::kProducts[product].displayName) + " v" +
               packages::ReadInstalledVersion(product) + ".";
    }
    // InstallDone handles this message; it clears busy and refreshes the row.
    core::Post<core::UM_INSTALL_DONE>(window, static_cast<uintptr_t>(product), result);
  });
  // Undoes the busy flag so the row offers Install again.
  if (!started) {
    core::gState.busy[product].exchange(0);
    RefreshRow(window, product);
    SetStatus(window, "Could not start the background task. Please try again.");
  }
}

// A product archive dropped on the window: installed from it, as if downloaded.
void InstallDroppedArchive(HWND window, const std::string& path) {
  if (core::CurrentCommunity().empty())
    return SetStatus(window, "Set your MSFS Community folder first.");
  const packages::ArchiveIdentity identity = packages::IdentifyArchive(path);
  // A negative product means the archive was not recognised, and refusal holds the reason.
  if (identity.product < 0) {
    core::LogWarning(
        "install", "dropped file " + platform::NativePath(path) + " refused: " + identity.refusal);
    return SetStatus(window, identity.refusal);
  }
  Install(window, identity.product, path);
}

void Remove(HWND window, int product) {
  // A product being installed cannot be removed; the click is ignored.
  if (core::gState.busy[product].load()) return;
  // A running simulator refuses the removal anyway: said before asking, not after.
  if (packages::InstallOutcome closed = packages::CheckSimulatorClosed(); !closed.ok()) {
    return SetStatus(window, packages::OutcomeText(closed));
  }
  const std::string name = packages::kProducts[product].displayName;
  const std::string question = "Remove " + name + " from your Community folder?";
  // MB_DEFBUTTON2 makes No the default, so an Enter key press does not remove anything.
  if (ShowNotice(window, question, "Confirm", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
      IDYES) {
    return;
  }
  // While the question was open an install of it may have begun.
  if (core::gState.busy[product].load()) {
    return SetStatus(window, name + " is being installed; nothing was removed.");
  }
  const std::string result = packages::RemoveProduct(product);
  RefreshRow(window, product);
  // An empty result means the removal succeeded.
  SetStatus(window, result.empty() ? "Removed." : result);
}

// The Community folder in its field: scrolled to its end, the part that tells folders
// apart when the path is longer than the field, and whole in the field's tooltip.
void ShowCommunityPath(HWND window, const std::string& folder) {
  HWND field = GetDlgItem(window, IDC_FOLDER);
  if (!field) return;
  SetItemText(window, IDC_FOLDER, folder);
  const LPARAM end = GetWindowTextLengthW(field);
  // Puts the caret at the end and scrolls to it, so that the end of the path is in view.
  SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(field, EM_SCROLLCARET, 0, 0);
  // One tooltip is shared by every call; it is created again if it was destroyed.
  static HWND tip = nullptr;
  std::wstring text = Utf8ToWide(folder);
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND makes uId the field's handle, and TTF_SUBCLASS lets the tooltip watch the field's
  // mouse messages itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window;
  tool.uId = reinterpret_cast<UINT_PTR>(field);
  tool.lpszText = text.data();
  if (!tip || !IsWindow(tip)) {
    tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, nullptr,
                          nullptr);
    if (!tip) return;
    // A maximum width lets long paths wrap onto several lines; the width follows the layout's dpi.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, Scaled(900, LayoutDpi(window)));
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  } else {
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void SetCommunity(HWND window, const std::string& folder) {
  {
    // The folder is written under the mutex because workers read it; saving and refreshing come
    // after the lock is released.
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    core::gState.community = folder;
  }
  ShowCommunityPath(window, folder);
  core::SaveSettings();
  RefreshRows(window);
}

void Browse(HWND window) {
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out())))) {
    return;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // FOS_PICKFOLDERS chooses folders instead of files, and FOS_FORCEFILESYSTEM allows only real
  // file-system folders.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(L"Select MSFS Community Folder");
  // Opens where the folder is now: the user most often picks it or one beside it.
  const std::string current = core::CurrentCommunity();
  ComRef<IShellItem> start;
  if (!current.empty() &&
      SUCCEEDED(SHCreateItemFromParsingName(Utf8ToWide(current).c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(start.out())))) {
    dialog->SetFolder(start.get());
  }
  ComRef<IShellItem> item;
  // A cancelled dialog makes Show fail, so nothing changes.
  if (FAILED(dialog->Show(window)) || FAILED(dialog->GetResult(item.out())) || !item) return;
  PWSTR name = nullptr;
  // SIGDN_DESKTOPABSOLUTEPARSING yields the full path, and the string must be freed with
  // CoTaskMemFree.
  if (SUCCEEDED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) {
    SetCommunity(window, WideToUtf8(name));
    CoTaskMemFree(name);
  }
}

void Auto(HWND window) {
  const std::string found = core::DetectCommunityFolder();
  if (found.empty()) return SetStatus(window, "Could not auto-detect. Use Browse.");
  SetCommunity(window, found);
  // Found under Linux in Steam's Proton prefix: say which, since it is not this prefix's.
  const std::string edition = core::ProtonEditionOf(found);
  SetStatus(window, edition.empty() ? "Community folder detected."
                                    : "Community folder detected in the Steam (Proton) prefix of " +
                                          edition + ".");
}

bool ShellOpen(const wchar_t* verb, const std::string& path) {
  // ShellExecuteW reports success with a value above 32; 32 or less is an error code.
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, Utf8ToWide(path).c_str(), nullptr,
                                                 nullptr, SW_SHOWNORMAL)) > 32;
}

// The support log's folder in Explorer, for the user to send its files to support.
void OpenLogFolder(HWND window) {
  // Flushed first, so the files in the folder hold the latest lines.
  core::FlushLog();
  const std::string folder = core::LogFolder();
  if (folder.empty() || !ShellOpen(L"open", folder)) {
    SetStatus(window, "The log could not be opened.");
  }
}

void OpenDocument(HWND window, packages::Document document) {
  const packages::DocumentTarget target = FindDocument(document);
  if (target.path.empty()) return SetStatus(window, target.missingText);
  if (ShellOpen(L"open", target.path)) return;
  // When opening the document fails, its folder is opened instead, and the failure text is shown
  // either way.
  if (!target.folder.empty()) ShellOpen(L"explore", target.folder);
  SetStatus(window, target.failedText);
}

void RemoveSelectedMedia(HWND window) {
  HWND list = GetDlgItem(window, IDC_MEDIA_LIST);
  if (!list) return;
  const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  // A count below 1 (none selected, or LB_ERR) does nothing.
  if (count < 1) return;
  std::vector<int> selected(static_cast<size_t>(count));
  SendMessageW(list, LB_GETSELITEMS, count, reinterpret_cast<LPARAM>(selected.data()));
  // Descending order keeps each index valid while deleting. Example: with {1, 3} selected, 3 goes
  // first; removing 1 first would move the old 3 to 2. media::RemoveTracks receives the same
  // descending order.
  std::sort(selected.rbegin(), selected.rend());
  for (int index : selected) SendMessageW(list, LB_DELETESTRING, index, 0);
  const bool empty = media::RemoveTracks(selected);
  const std::string community = core::CurrentCommunity();
  // Without a Community folder the list changes but nothing is built or cleared.
  if (community.empty()) return;
  if (!empty) {
    SetStatus(window, "Updating custom media...");
    return StartMediaWorker(window, community);
  }
  // The last track is gone, so the media folders are deleted rather than rebuilt.
  media::ClearCustomMedia(community, [](const std::string& folder) {
    packages::RunCommand(packages::DeleteTreeCommand(folder), kMediaFolderDeleteLimitMs);
  });
  SetStatus(window, "Custom media removed.");
}

bool EndsWithIgnoringCase(const std::string& text, std::string_view tail) {
  // The size check comes first, so substr never starts before the text; only ASCII letters are
  // compared without case.
  return text.size() >= tail.size() &&
         core::EqualsIgnoringAsciiCase(std::string_view(text).substr(text.size() - tail.size()),
                                       tail);
}

void SignOut(HWND window) {
  core::LogInfo("account", "signed out");
  // Previews are dropped, so the next account does not see this one's.
  packages::ForgetUpdatePreviews();
  {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    core::gState.token.clear();
    core::gState.username.clear();
    // The saved password is cleared with the token, and SaveSettings below persists both.
    core::gState.savedPass.clear();
  }
  core::SaveSettings();
  ShowWindow(window, SW_HIDE);
  HWND login = static_cast<HWND>(core::gState.loginWindow);
  SetItemText(login, IDC_PASSWORD, "");
  SetLoginStatus(login, "");
  // Sign In is enabled again so the login window can be used at once.
  EnableWindow(GetDlgItem(login, IDC_SIGN_IN), TRUE);
  ShowWindow(login, SW_SHOW);
}

}  // namespace

void RefreshRow(HWND window, int product) {
  const packages::RowView view = packages::ComputeRowView(product);
  if (HWND title = GetDlgItem(window, RowId(product, kRowTitle))) SetText(title, view.title);
  if (HWND install = GetDlgItem(window, RowId(product, kRowInstall))) {
    // The label is set only while the button is shown, but its enabled state is set in both cases.
    ShowWindow(install, view.installShown ? SW_SHOW : SW_HIDE);
    if (view.installShown) SetText(install, view.installLabel);
    EnableWindow(install, view.installEnabled);
    InvalidateRect(install, nullptr, TRUE);
  }
  if (HWND remove = GetDlgItem(window, RowId(product, kRowRemove))) {
    SetText(remove, "Remove");
    ShowWindow(remove, view.removeShown ? SW_SHOW : SW_HIDE);
    EnableWindow(remove, view.removeEnabled);
    InvalidateRect(remove, nullptr, TRUE);
  }
  SetItemText(window, RowId(product, kRowInstalled), view.installedLine);
  SetItemText(window, RowId(product, kRowStatus), view.statusLine);
  if (HWND whatsNew = GetDlgItem(window, RowId(product, kRowWhatsNew))) {
    SetText(whatsNew, view.whatsNew);
    ShowWindow(whatsNew, view.whatsNew.empty() ? SW_HIDE : SW_SHOW);
    InvalidateRect(whatsNew, nullptr, TRUE);
  }
  // A running install's bar is its own; a paused one shows what it keeps.
  HWND bar = GetDlgItem(window, RowId(product, kRowProgress));
  // A running install's bar is left alone here and is updated by RowProgress instead.
  if (bar && !core::gState.busy[product].load()) {
    // GWLP_USERDATA carries the kept percent for the bar's painting.
    SetWindowLongPtrW(bar, GWLP_USERDATA, view.keptPercent);
    SetText(bar, view.keptLine);
    ShowWindow(bar, view.keptLine.empty() ? SW_HIDE : SW_SHOW);
    InvalidateRect(bar, nullptr, FALSE);
  }
}

void RefreshRows(HWND window) {
  for (int product = 0; product < core::kProductCount; ++product) RefreshRow(window, product);
}

void ShowStoredOptions(HWND window) {
  const packages::InstallOptions options = packages::LoadInstallOptions();
  const auto show = [&](int id, bool on) {
    CheckDlgButton(window, id, on ? BST_CHECKED : BST_UNCHECKED);
  };
  show(IDC_OPT_MEDIA, options.flags[packages::kOptionMedia]);
  show(IDC_OPT_TOWPLANE, options.flags[packages::kOptionTowPlane]);
  for (int k = 0; k < packages::kVoiceCount; ++k)
    show(IDC_VOICE_BASE + k, options.flags[packages::kOptionFirstVoice + k]);
}

void DropFiles(HWND window, HDROP drop) {
  // A question or dialog is open (it disables the window it belongs to): what it asks about
  // must not change under it.
  if (!IsWindowEnabled(window)) {
    // DragFinish releases the drop handle and must be called on every path.
    DragFinish(drop);
    SetStatus(window, "Answer the open question first, then drop the files again.");
    return;
  }
  // Index 0xFFFFFFFF asks DragQueryFileW for the number of files.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::string> tracks;
  for (UINT i = 0; i < count; ++i) {
    // The first call returns the length without the terminator, hence the +1; the resize then
    // drops the terminator.
    std::wstring wide(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    wide.resize(DragQueryFileW(drop, i, wide.data(), static_cast<UINT>(wide.size())));
    const std::string path = WideToUtf8(wide);
    if (EndsWithIgnoringCase(path, ".orvprofile")) {
      SetStatus(window, "Importing .orvprofile...");
      ImportDroppedProfile(wide.c_str(), GetDlgItem(window, IDC_PROFILE_LIST),
                           GetDlgItem(window, IDC_STATUS));
      continue;
    }
    if (platform::IsDirectory(path)) {
      core::LogWarning("drop", "folder " + core::LogField(platform::NativePath(path)) +
                                   " refused: only files are taken");
      SetStatus(window, "Folders can't be added; drop the files.");
      continue;
    }
    // Tracks are collected and added together after the loop, but each archive starts its install
    // at once.
    if (EndsWithIgnoringCase(path, ".mp3") || EndsWithIgnoringCase(path, ".wav")) {
      tracks.push_back(path);
    } else if (EndsWithIgnoringCase(path, ".zip")) {
      InstallDroppedArchive(window, path);
    } else {
      core::LogWarning("drop", "file " + core::LogField(platform::NativePath(path)) +
                                   " ignored: no profile, track or product archive");
    }
  }
  DragFinish(drop);
  const media::AddedTracks added = media::AddTracks(tracks);
  HWND list = GetDlgItem(window, IDC_MEDIA_LIST);
  for (const std::string& title : added.titles) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(title).c_str()));
  }
  for (const std::string& refused : added.refused) {
    core::LogWarning(
        "drop", "track " + core::LogField(platform::NativePath(refused)) + " refused: not a file");
  }
  if (!added.refused.empty()) {
    SetStatus(window, "Not a file, skipped: " + media::TitleFromPath(added.refused.front()));
  }
  // Without a new title, the media is not rebuilt.
  if (added.titles.empty()) return;
  const std::string community = core::CurrentCommunity();
  if (community.empty()) return;
  SetStatus(window, "Processing custom media\u2026");
  StartMediaWorker(window, community);
}

void SessionResult(HWND window, WPARAM result) {
  // Any result other than expired counts as still signed in.
  if (static_cast<core::SessionCheck>(result) != core::SessionCheck::kExpired) {
    core::Post<core::UM_SIGNED_IN>(window, 0);
    return;
  }
  ShowWindow(window, SW_HIDE);
  HWND login = static_cast<HWND>(core::gState.loginWindow);
  // The password is cleared from the field and from the saved settings, so the user must type it
  // again.
  SetItemText(login, IDC_PASSWORD, "");
  {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    core::gState.savedPass.clear();
  }
  core::SaveSettings();
  SetLoginStatus(login, "Session expired. Please sign in.");
  EnableWindow(GetDlgItem(login, IDC_SIGN_IN), TRUE);
  ShowWindow(login, SW_SHOW);
}

void SignedIn(HWND window) {
  std::string username;
  std::string community;
  {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    // Copied under the lock and used after it is released, since the controls are updated outside
    // the mutex.
    username = core::gState.username;
    community = core::gState.community;
  }
  SetItemText(window, IDC_SIGNED_IN, "Signed in as:  " + username);
  if (!community.empty()) ShowCommunityPath(window, community);
  SetStatus(window, "Checking versions\u2026");
  RefreshRows(window);
  // The answer arrives later in VersionsResult.
  net::StartVersionsQuery();
  // The whole window with its controls: a window without clip-children paints over them
  // when it erases, so they are redrawn too (Windows does so by default; Wine needs asking).
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void VersionsResult(HWND window, std::unique_ptr<core::Json> value) {
  // Only an object's string members are used; anything else reads as unknown.
  if (value && value->is_object()) {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    for (int k = 0; k < core::kProductCount; ++k) {
      std::string version;
      // A member that is missing or not a string leaves the version empty, which reads as unknown.
      core::gState.newestVersions[k] =
          core::LookupString(*value, net::kVersionMembers[k], "", &version) ? version : "";
      core::gState.notServedVersions[k].clear();  // perhaps served by now
    }
  }
  RefreshRows(window);
  SetStatus(window, "");
  // Previews are read only once versions are known, because they compare against them.
  ReadWhatsNew(window);
}

void InstallDone(HWND window, int product, std::unique_ptr<std::string> text) {
  core::gState.busy[product].exchange(0);
  if (HWND bar = GetDlgItem(window, RowId(product, kRowProgress))) {
    SetText(bar, "");
    SetWindowLongPtrW(bar, GWLP_USERDATA, 0);  // the next install's bar starts empty
    ShowWindow(bar, SW_HIDE);
  }
  // A missing or empty text shows "Done.".
  SetStatus(window, text && !text->empty() ? *text : "Done.");
  RefreshRow(window, product);
}

void RowProgress(HWND window, int product, std::unique_ptr<core::InstallPhase> phase) {
  HWND bar = GetDlgItem(window, RowId(product, kRowProgress));
  if (!bar || !phase) return;
  if (HWND button = GetDlgItem(window, RowId(product, kRowInstall))) {
    // The button is enabled only in phases that offer a pause, and only while no pause is pending.
    EnableWindow(button,
                 core::OffersPause(phase->state) && !core::gState.pauseRequested[product].load());
  }
  ShowWindow(bar, SW_SHOW);
  SetText(bar, phase->line);
  InvalidateRect(bar, nullptr, FALSE);
}

void MediaUpdated(HWND window, std::unique_ptr<std::string> failure) {
  SetStatus(window, failure ? *failure : "Custom media updated.");
}

void Quit(HWND window) {
  bool running = false;
  // Quit asks for confirmation only when at least one product is busy.
  for (const auto& flag : core::gState.busy) running = running || flag.load() != 0;
  // Quitting while an install runs asks first: the user may not know it is still working.
  if (running && ShowNotice(window, "An installation is still running. Quit anyway?", "Confirm",
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
    return;
  }
  // How far each download got: what is kept lets the next install continue from there.
  for (int product = 0; product < core::kProductCount; ++product) {
    if (!core::gState.busy[product].load()) continue;
    uint64_t kept = 0;
    // When the size cannot be read, kept stays 0 and the log says nothing was kept.
    platform::FileSize(packages::DownloadPartialPath(product), &kept);
    const std::string shown = GetText(GetDlgItem(window, RowId(product, kRowProgress)));
    core::LogWarning(
        packages::InstallLogArea(product),
        "stopped by quitting" + (shown.empty() ? "" : " at " + shown) + "; " +
            (kept > 0 ? packages::SizeText(kept) + " of the download are kept for the next install"
                      : std::string("no part of a download is kept")));
  }
  DestroyWindow(window);
}

// The next limit offered holds from the running downloads' next second on, and is kept.
void NextDownloadLimit(HWND window) {
  // Moves on to the next offered limit after the current one, and the new value is saved with the
  // settings.
  const uint32_t limit = net::NextDownloadLimitKBps(core::gState.downloadLimitKBps);
  core::gState.downloadLimitKBps = limit;
  core::SaveSettings();
  const std::string text = net::DownloadLimitText(limit);
  SetText(GetDlgItem(window, IDC_DOWNLOAD_LIMIT), text);
  core::LogInfo("settings", text);
}

void DoCommand(HWND window, int id) {
  switch (id) {
    case IDC_DOWNLOAD_LIMIT:
      return NextDownloadLimit(window);
    case IDC_SIGN_OUT:
      return SignOut(window);
    case IDC_BROWSE:
      return Browse(window);
    case IDC_AUTO:
      return Auto(window);
    case IDC_CLOSE:
      return Quit(window);
    case IDC_HOTKEYS:
      return OpenDocument(window, packages::Document::kHotkeys);
    case IDC_MANUAL_GLIDER:
      return OpenDocument(window, packages::Document::kGliderManual);
    case IDC_MANUAL_VU9050:
      return OpenDocument(window, packages::Document::kVu9050Manual);
    case IDC_LOG:
      return OpenLogFolder(window);
    case IDC_PROFILE_EXPORT:
      return ExportProfileSlot(window, GetDlgItem(window, IDC_PROFILE_LIST),
                               GetDlgItem(window, IDC_STATUS));
    case IDC_PROFILE_DELETE:
      return DeleteProfileSlot(window, GetDlgItem(window, IDC_PROFILE_LIST),
                               GetDlgItem(window, IDC_STATUS));
    case IDC_MEDIA_REMOVE:
      return RemoveSelectedMedia(window);
    // Owner-drawn buttons count too; other focused controls ignore Enter.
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
  }
  // Row ids are checked only after the fixed ids; an id that matches none of them does nothing.
  for (int product = 0; product < core::kProductCount; ++product) {
    if (id == RowId(product, kRowInstall)) return Install(window, product);
    if (id == RowId(product, kRowRemove)) return Remove(window, product);
    if (id == RowId(product, kRowWhatsNew)) return ShowWhatsNew(window, product);
  }
}

}  // namespace ui
