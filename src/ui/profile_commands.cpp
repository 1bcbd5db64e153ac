/*
 * Carries out the main window's profile tools on a list box whose row index is the slot number
 * minus one. It fills the list from the profile entries, exports the selected slot through a save
 * dialog, deletes it after a yes/no notice, and imports a dropped package. Each action reports its
 * outcome as text in the status control. Delete and a successful import refill the list
 * afterwards, so its rows match the slots again.
 */
#include "ui/profile_commands.h"

#include <shlobj.h>

#include <commdlg.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "platform/fs.h"
#include "platform/unicode.h"
#include "profiles/slots.h"
#include "ui/notice.h"
#include "ui/window_text.h"

namespace ui {

namespace {

// The selected slot (1 to 8), or 0 with nothing selected.
int SelectedSlot(HWND list) {
  const LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
  // LB_GETCURSEL gives LB_ERR with no row selected, which becomes 0; otherwise row 0 is slot 1 and
  // row 7 is slot 8.
  return index == LB_ERR ? 0 : static_cast<int>(index) + 1;
}

}  // namespace

void FillProfileList(HWND list) {
  if (!list) return;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& entry : profiles::ProfileListEntries()) {
    // The wide temporary lives until the end of the full expression, so its c_str() stays valid
    // while the list box copies it.
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(entry).c_str()));
  }
}

void ExportProfileSlot(HWND main, HWND list, HWND status) {
  const int slot = SelectedSlot(list);
  if (slot == 0) return SetText(status, "Select a profile to export first.");
  std::string message;
  const std::optional<core::Json> package = profiles::ProfilePackageForSlot(slot, &message);
  if (!package) return SetText(status, message);

  // The dialog's buffer holds 260 wide characters and starts out holding the proposed name.
  std::vector<wchar_t> file(260, L'\0');
  const std::wstring proposed = Utf8ToWide(profiles::ProposedExportFileName(*package));
  // At most 259 characters are copied, so the last element stays the terminator; a longer proposed
  // name is cut.
  proposed.copy(file.data(), std::min<size_t>(proposed.size(), 259));
  // The filter is made of display-name and pattern pairs, each ending in a null; the literal's own
  // terminator supplies the final double null.
  const wchar_t filter[] = L"Orvane Profile (*.orvprofile)\0*.orvprofile\0All Files (*.*)\0*.*\0";
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = main;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = L"Export Profile as .orvprofile";
  // The user's documents, not the program's working folder.
  wchar_t documents[MAX_PATH] = {};
  if (SUCCEEDED(
          SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) {
    dialog.lpstrInitialDir = documents;
  }
  dialog.lpstrDefExt = L"orvprofile";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  // A false result also covers a dialog error, which likewise leaves the status unchanged.
  if (!GetSaveFileNameW(&dialog)) return;  // cancelled: the status line stays
  const std::string path = WideToUtf8(file.data());
  const bool written = profiles::WriteProfilePackage(path, *package);
  core::Log(written ? core::LogLevel::kInfo : core::LogLevel::kWarning, "profiles",
            "export of slot P" + std::to_string(slot) + " to " +
                core::LogField(platform::NativePath(path)) +
                (written ? ": written" : ": could not be written"));
  SetText(status, written ? "Profile exported successfully." : "Failed to write export file.");
}

void DeleteProfileSlot(HWND main, HWND list, HWND status) {
  const int slot = SelectedSlot(list);
  if (slot == 0) return SetText(status, "Select a profile to delete first.");
  // The row's text length, without its terminator, sizes the name quoted in the question; a failed
  // query leaves that name empty.
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, slot - 1, 0);
  std::wstring entry(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
  if (length > 0) SendMessageW(list, LB_GETTEXT, slot - 1, reinterpret_cast<LPARAM>(entry.data()));
  const std::string text =
      "Delete profile \"" + WideToUtf8(entry) + "\"?\nThis will remove the .dat file permanently.";
  // MB_DEFBUTTON2 makes No the default, and any answer other than Yes leaves the slot untouched.
  if (ShowNotice(main, text, "Confirm Delete", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) !=
      IDYES) {
    return;
  }
  profiles::DeleteProfileSlot(slot);  // an already empty slot is not reported
  core::LogInfo("profiles", "slot P" + std::to_string(slot) + " deleted");
  // The list is refilled so the emptied slot's row shows its new entry.
  FillProfileList(list);
  SetText(status, "Profile deleted.");
}

bool ImportDroppedProfile(const wchar_t* path, HWND list, HWND status) {
  const profiles::ProfileResult result = profiles::ImportProfilePackage(WideToUtf8(path));
  core::Log(result.ok ? core::LogLevel::kInfo : core::LogLevel::kWarning, "profiles",
            "import of " + core::LogField(platform::NativePath(WideToUtf8(path))) + ": " +
                core::LogField(result.status));
  SetText(status, result.status);
  // A failed import leaves the list as it was.
  if (result.ok) FillProfileList(list);
  return result.ok;
}

}  // namespace ui
