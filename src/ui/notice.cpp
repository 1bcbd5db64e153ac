/*
 * Shows the program's confirmation boxes and a long-text dialog in the window's dark look.
 * ShowNotice installs a thread-only CBT hook just before MessageBoxW. DarkenNoticeBox catches the
 * box as it activates, darkens its title bar, subclasses it with DarkDialogProc and unhooks
 * itself. ShowNotice unhooks again afterwards in case the hook never fired. ShowLongText builds an
 * in-memory dialog template once and runs it modally with LongTextProc, which colours and fills
 * the box itself. Both functions log what was shown.
 */
#include "ui/notice.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <algorithm>
#include <vector>

#include "core/log.h"
#include "platform/unicode.h"
#include "ui/look.h"

namespace ui {
namespace {

// Id of the subclass set on each notice box; DarkDialogProc removes the subclass by this same id
// on WM_NCDESTROY.
constexpr UINT_PTR kDarkDialogSubclass = 2;

// Set only while a notice box is about to open on the user-interface thread.
HHOOK gNoticeHook = nullptr;

void RemoveNoticeHook() {
  if (gNoticeHook) {
    UnhookWindowsHookEx(gNoticeHook);
    gNoticeHook = nullptr;
  }
}

}  // namespace

int ShowNotice(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  // Drops any hook still held, so gNoticeHook never holds two at once.
  RemoveNoticeHook();
  // Hooked on this thread only, so the first HCBT_ACTIVATE it sees comes from a window this thread
  // activates, here the message box.
  gNoticeHook = SetWindowsHookExW(WH_CBT, DarkenNoticeBox, nullptr, GetCurrentThreadId());
  const int answer =
      MessageBoxW(owner, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), type);
  // Clears the hook if the box never activated and DarkenNoticeBox never removed it.
  RemoveNoticeHook();
  core::LogInfo("shown", caption + ": " + text + " (answer " + std::to_string(answer) + ")");
  return answer;
}

namespace {

constexpr int kLongTextField = 100;

// A dialog template in memory: the box, its field and its button, in dialog units of the
// UI font (so the box scales with the font and the screen like any dialog).
class LongTextTemplate {
 public:
  LongTextTemplate() {
    DLGTEMPLATE box{};
    box.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // Must match the number of Item calls below; there are two, the field and OK.
    box.cdit = 2;
    box.cx = 300;
    box.cy = 210;
    Put(box);
    Word(0);  // no menu
    Word(0);  // the dialog class
    Word(0);  // the caption, set when it opens
    // Point size of the font that DS_SETFONT requires, followed by its face name.
    Word(9);
    Text(L"Segoe UI");
    Item(kLongTextField,
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY |
             ES_AUTOVSCROLL,
         7, 7, 286, 174, kEditAtom, L"");
    Item(IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 236, 189, 57, 14, kButtonAtom,
         L"OK");
  }
  // Valid only while words_ is unchanged; the template is built once in its constructor and never
  // grows afterwards.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  template <typename T>
  void Put(const T& value) {
    const auto* from = reinterpret_cast<const WORD*>(&value);
    words_.insert(words_.end(), from, from + sizeof(T) / sizeof(WORD));
  }
  void Word(WORD value) { words_.push_back(value); }
  void Text(const wchar_t* text) {
    for (; *text; ++text) words_.push_back(static_cast<WORD>(*text));
    words_.push_back(0);
  }
  // The system's window classes by their atoms.
  static constexpr WORD kButtonAtom = 0x0080;
  static constexpr WORD kEditAtom = 0x0081;
  void Item(WORD id, DWORD style, short x, short y, short cx, short cy, WORD atom,
            const wchar_t* title) {
    // Pads to an even WORD count. The header is 9 words, plus 4, plus 9 for "Segoe UI" with its
    // null, giving 22, so no pad is needed. The field item then adds 13 words, giving 35, so one
    // zero goes in before the OK item.
    if (words_.size() % 2) words_.push_back(0);  // each item starts on a DWORD
    DLGITEMTEMPLATE item{};
    item.style = style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    Put(item);
    // 0xFFFF followed by an atom names a system window class instead of a class string.
    Word(0xFFFF);
    Word(atom);
    Text(title);
    Word(0);  // no creation data
  }
  std::vector<WORD> words_;
};

struct LongText {
  std::wstring text;
  std::wstring caption;
};

INT_PTR CALLBACK LongTextProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // lParam is the address passed to DialogBoxIndirectParamW: ShowLongText's local `shown`,
      // which stays alive for the whole modal call.
      const auto* shown = reinterpret_cast<const LongText*>(lParam);
      SetWindowTextW(box, shown->caption.c_str());
      HWND field = GetDlgItem(box, kLongTextField);
      SetWindowTextW(field, shown->text.c_str());
      BOOL dark = TRUE;
      DwmSetWindowAttribute(box, kDarkTitleBar, &dark, sizeof dark);
      EnumChildWindows(box, FlattenPushButton, 0);
      // The field has the keys (arrows and pages scroll), nothing selected; Enter and Esc
      // still close the box.
      SetFocus(field);
      SendMessageW(field, EM_SETSEL, 0, 0);
      // FALSE, because focus was set here by hand and the dialog manager must not move it.
      return FALSE;
    }
    case WM_ERASEBKGND:
      // A dialog procedure returns its message result through DWLP_MSGRESULT; TRUE only says the
      // message was handled.
      SetWindowLongPtrW(box, DWLP_MSGRESULT, EraseDark(box, reinterpret_cast<HDC>(wParam)));
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kText);
      SetBkColor(dc, kBackground);
      return reinterpret_cast<INT_PTR>(BackgroundBrush());
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // OK, Enter and Esc all close with IDOK; ShowLongText does not read the result.
        EndDialog(box, IDOK);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

void ShowLongText(HWND owner, const std::string& text, const std::string& caption) {
  LongText shown{Utf8ToWide(text), Utf8ToWide(caption)};
  // The field breaks lines at \r\n only.
  std::wstring lines;
  // Turns each \n into \r\n, so "a\nb" becomes "a\r\nb".
  for (const wchar_t c : shown.text) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  shown.text = std::move(lines);
  // Built on the first call and reused for every later box.
  static const LongTextTemplate kTemplate;
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), kTemplate.get(), owner, LongTextProc,
                          reinterpret_cast<LPARAM>(&shown));
  core::LogInfo(
      "shown",
      caption + " (" + std::to_string(std::count(text.begin(), text.end(), '\n') + 1) + " lines)");
}

LRESULT CALLBACK DarkenNoticeBox(int code, WPARAM wParam, LPARAM lParam) {
  // Copied before RemoveNoticeHook clears the global, so CallNextHookEx still gets this hook's
  // handle.
  const HHOOK hook = gNoticeHook;
  // For HCBT_ACTIVATE, wParam is the window about to be activated: the message box.
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    BOOL dark = TRUE;
    DwmSetWindowAttribute(box, kDarkTitleBar, &dark, sizeof dark);
    SetWindowSubclass(box, DarkDialogProc, kDarkDialogSubclass, 0);
    EnumChildWindows(box, FlattenPushButton, 0);
    InvalidateRect(box, nullptr, TRUE);
    RemoveNoticeHook();
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CALLBACK DarkDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR) {
  switch (message) {
    case WM_ERASEBKGND:
      return EraseDark(dialog, reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kText);
      SetBkColor(dc, kBackground);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    case WM_NCDESTROY:
      // Removed as the box is destroyed, so the subclass does not outlive the window.
      RemoveWindowSubclass(dialog, DarkDialogProc, id);
      break;
  }
  return DefSubclassProc(dialog, message, wParam, lParam);
}

}  // namespace ui
