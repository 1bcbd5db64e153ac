#include "ui/scale.h"

#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ui/ui_state.h"

namespace ui {
namespace {

// The window's icons at the sizes its dpi asks for, loaded once per dpi: an icon loaded at
// one size and stretched to another blurs as the fonts would.
struct ScaledIcons {
  int dpi;
  HICON big;
  HICON small;
};
std::vector<ScaledIcons> gIcons;

void SetIcons(HWND window, int dpi) {
  auto found = std::find_if(gIcons.begin(), gIcons.end(),
                            [dpi](const ScaledIcons& icons) { return icons.dpi == dpi; });
  if (found == gIcons.end()) {
    const auto load = [dpi](int width, int height) {
      return static_cast<HICON>(LoadImageW(gUi.instance, MAKEINTRESOURCEW(101), IMAGE_ICON,
                                           GetSystemMetricsForDpi(width, dpi),
                                           GetSystemMetricsForDpi(height, dpi), 0));
    };
    gIcons.push_back({dpi, load(SM_CXICON, SM_CYICON), load(SM_CXSMICON, SM_CYSMICON)});
    found = gIcons.end() - 1;
  }
  if (found->big) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(found->big));
  if (found->small) {
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(found->small));
  }
}

// The width a check box needs at a scale: its box, the gap and its text in its font.
int CheckBoxNeeds(const PlacedControl& placed, int dpi) {
  wchar_t text[128] = {};
  const int length = GetWindowTextW(placed.control, text, 128);
  HDC dc = GetDC(placed.control);
  HGDIOBJ old = SelectObject(dc, UiFont(dpi, placed.bold));
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text, length, &extent);
  SelectObject(dc, old);
  ReleaseDC(placed.control, dc);
  return Scaled(13, dpi) + Scaled(6, dpi) + extent.cx;
}

void PlaceControl(const PlacedControl& placed, int dpi) {
  const RECT& r = placed.at96;
  int width = Scaled(r.right, dpi) - Scaled(r.left, dpi);
  if (placed.widenTo96 > r.right) {
    width = std::min(std::max(width, CheckBoxNeeds(placed, dpi)),
                     Scaled(placed.widenTo96, dpi) - Scaled(r.left, dpi));
  }
  const int top = Scaled(r.top + placed.moved96, dpi);
  SetWindowPos(placed.control, nullptr, Scaled(r.left, dpi), top, width,
               Scaled(r.bottom + placed.moved96 + placed.grown96, dpi) - top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The lines a static control's text takes at its width in the font of a dpi.
int TextLines(const PlacedControl& placed, int dpi) {
  const int length = GetWindowTextLengthW(placed.control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(placed.control, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  if (text.empty()) return 1;
  HDC dc = GetDC(placed.control);
  HGDIOBJ old = SelectObject(dc, UiFont(dpi, placed.bold));
  RECT bounds = {0, 0, Scaled(placed.at96.right, dpi) - Scaled(placed.at96.left, dpi), 0};
  DrawTextW(dc, text.c_str(), length, &bounds, DT_CALCRECT | DT_WORDBREAK);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(placed.control, dc);
  const int line = std::max<int>(1, metrics.tmHeight);
  return std::max(1, static_cast<int>((bounds.bottom + line - 1) / line));
}

// The width and height the window's frame adds to its client at a dpi.
SIZE FrameSize(const WindowLayout& layout, int dpi) {
  RECT rect = {0, 0, 0, 0};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongW(layout.window, GWL_STYLE)),
                           FALSE, static_cast<DWORD>(GetWindowLongW(layout.window, GWL_EXSTYLE)),
                           static_cast<UINT>(dpi));
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The window's outer size for its layout's client size at its dpi, in a frame of its
// monitor's (the system draws the frame at the monitor's scale, whatever the layout's).
SIZE OuterSize(const WindowLayout& layout) {
  const SIZE frame = FrameSize(layout, layout.monitorDpi);
  return {Scaled(layout.clientWidth, layout.dpi) + frame.cx,
          Scaled(layout.clientHeight, layout.dpi) + frame.cy};
}

// Every control at the dpi in the font of that dpi, and the window's icons of that dpi.
void ApplyDpi(WindowLayout* layout, int dpi) {
  layout->dpi = dpi;
  for (const PlacedControl& placed : layout->controls) {
    PlaceControl(placed, dpi);
    SendMessageW(placed.control, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont(dpi, placed.bold)),
                 FALSE);
  }
  SetIcons(layout->window, dpi);
}

// Makes the client area the layout's scaled size where the frame Windows drew differs from
// the one the size was reckoned with (Wine draws every frame at the system's scale).
void FitClient(const WindowLayout& layout) {
  RECT client;
  RECT outer;
  GetClientRect(layout.window, &client);
  GetWindowRect(layout.window, &outer);
  const int wantWidth = Scaled(layout.clientWidth, layout.dpi);
  const int wantHeight = Scaled(layout.clientHeight, layout.dpi);
  if (client.right == wantWidth && client.bottom == wantHeight) return;
  SetWindowPos(layout.window, nullptr, 0, 0, outer.right - outer.left + wantWidth - client.right,
               outer.bottom - outer.top + wantHeight - client.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int LayoutDpi(HWND anyWindow) {
  HWND root = GetAncestor(anyWindow, GA_ROOT);
  for (const WindowLayout* layout : {&gUi.main, &gUi.login}) {
    if (root && root == layout->window) return layout->dpi;
  }
  const UINT dpi = root ? GetDpiForWindow(root) : 0;
  return dpi ? static_cast<int>(dpi) : 96;
}

HFONT UiFont(int dpi, bool bold) {
  auto found = std::find_if(gUi.fonts.begin(), gUi.fonts.end(),
                            [dpi](const std::unique_ptr<UiFonts>& f) { return f->dpi == dpi; });
  if (found == gUi.fonts.end()) {
    const auto make = [dpi](int weight) {
      return platform::win32::GdiObject<HFONT>(CreateFontW(Scaled(15, dpi), 0, 0, 0, weight, FALSE,
                                                           FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                                           CLEARTYPE_QUALITY, 32, L"Segoe UI"));
    };
    gUi.fonts.push_back(std::make_unique<UiFonts>(UiFonts{dpi, make(400), make(600)}));
    found = gUi.fonts.end() - 1;
  }
  return bold ? (*found)->bold.get() : (*found)->normal.get();
}

void ForgetScaledLook() {
  gUi.bannerScaled.reset();
  gUi.fonts.clear();
  for (const ScaledIcons& icons : gIcons) {
    if (icons.big) DestroyIcon(icons.big);
    if (icons.small) DestroyIcon(icons.small);
  }
  gIcons.clear();
}

void BeginLayout(WindowLayout* layout, HWND window) {
  layout->window = window;
  const UINT dpi = GetDpiForWindow(window);
  layout->dpi = layout->monitorDpi = dpi ? static_cast<int>(dpi) : 96;
  layout->controls.clear();
  SetIcons(window, layout->dpi);
}

HWND MakeControl(WindowLayout* layout, int id, const wchar_t* className, const wchar_t* text,
                 DWORD style, DWORD exStyle, RECT at96, bool bold, bool visible) {
  HWND control = CreateWindowExW(
      exStyle, className, text, WS_CHILD | (visible ? WS_VISIBLE : 0) | style, 0, 0, 0, 0,
      layout->window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), gUi.instance, nullptr);
  const PlacedControl placed = {control, at96, bold};
  PlaceControl(placed, layout->dpi);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont(layout->dpi, bold)), TRUE);
  layout->controls.push_back(placed);
  return control;
}

void LetTextWiden(WindowLayout* layout, HWND control, int right96) {
  for (PlacedControl& placed : layout->controls) {
    if (placed.control != control) continue;
    placed.widenTo96 = right96;
    PlaceControl(placed, layout->dpi);
  }
}

void FitStatusLines(WindowLayout* layout, HWND status, HWND below, int grow96) {
  const auto find = [layout](HWND control) -> PlacedControl* {
    for (PlacedControl& placed : layout->controls) {
      if (placed.control == control) return &placed;
    }
    return nullptr;
  };
  PlacedControl* line = find(status);
  if (!line) return;
  const int grown = TextLines(*line, layout->dpi) > 1 ? grow96 : 0;
  if (grown == line->grown96) return;
  line->grown96 = grown;
  PlaceControl(*line, layout->dpi);
  if (PlacedControl* next = below ? find(below) : nullptr) {
    next->moved96 = grown;
    PlaceControl(*next, layout->dpi);
  }
  InvalidateRect(layout->window, nullptr, TRUE);
}

int FittingDpi(SIZE client96, SIZE frame, int monitorDpi, SIZE work) {
  for (int dpi = monitorDpi; dpi > kSmallestFittingDpi; --dpi) {
    if (Scaled(client96.cx, dpi) + frame.cx <= work.cx &&
        Scaled(client96.cy, dpi) + frame.cy <= work.cy) {
      return dpi;
    }
  }
  return std::min(monitorDpi, kSmallestFittingDpi);
}

namespace {

// One coordinate of a window of `size` that wants to start at `want`, moved as little as
// needed to lie within [low, high); one larger than that starts at `low`.
int Within(int want, int size, int low, int high) {
  return std::max(low, std::min(want, high - size));
}

// Lays the window out at the largest scale that fits the work area of the monitor that
// holds `at` (the window itself when null), and puts it there: centred, or at `at`'s
// corner moved as little as needed. The frame Windows draws may differ from the one
// reckoned with (Wine's), so the size it ends at is checked and the scale lowered again.
void FitToWorkArea(WindowLayout* layout, const RECT* at) {
  RECT current;
  GetWindowRect(layout->window, &current);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromRect(at ? at : &current, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const SIZE workSize = {work.right - work.left, work.bottom - work.top};
  int dpi = FittingDpi({layout->clientWidth, layout->clientHeight},
                       FrameSize(*layout, layout->monitorDpi), layout->monitorDpi, workSize);
  for (int attempt = 0;; ++attempt) {
    ApplyDpi(layout, dpi);
    SIZE size = OuterSize(*layout);
    SetWindowPos(layout->window, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitClient(*layout);
    RECT outer;
    GetWindowRect(layout->window, &outer);
    size = {outer.right - outer.left, outer.bottom - outer.top};
    const bool fits = size.cx <= workSize.cx && size.cy <= workSize.cy;
    if (fits || dpi <= kSmallestFittingDpi || attempt == 3) {
      const int x = at ? Within(at->left, size.cx, work.left, work.right)
                       : work.left + (workSize.cx - size.cx) / 2;
      // A window taller than the screen keeps its title bar on it, where it can be moved.
      const int y = at ? Within(at->top, size.cy, work.top, work.bottom)
                       : std::max(work.top, work.top + (workSize.cy - size.cy) / 2);
      SetWindowPos(layout->window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    const int over = std::max(MulDiv(size.cx - workSize.cx, 96, layout->clientWidth),
                              MulDiv(size.cy - workSize.cy, 96, layout->clientHeight));
    dpi = std::max(kSmallestFittingDpi, dpi - std::max(1, over));
  }
}

}  // namespace

void CenterWindow(WindowLayout* layout) { FitToWorkArea(layout, nullptr); }

LRESULT FollowDpiChange(WindowLayout* layout, WPARAM wParam, LPARAM lParam) {
  layout->monitorDpi = HIWORD(wParam) ? HIWORD(wParam) : 96;
  FitToWorkArea(layout, reinterpret_cast<const RECT*>(lParam));
  RedrawWindow(layout->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  return 0;
}

void FollowScreenChange(WindowLayout* layout) {
  const UINT dpi = GetDpiForWindow(layout->window);
  if (dpi) layout->monitorDpi = static_cast<int>(dpi);
  RECT current;
  GetWindowRect(layout->window, &current);
  FitToWorkArea(layout, &current);
  RedrawWindow(layout->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

bool FollowScaleAndScreen(WindowLayout* layout, UINT message, WPARAM wParam, LPARAM lParam,
                          LRESULT* result) {
  switch (message) {
    case WM_DPICHANGED:
      *result = FollowDpiChange(layout, wParam, lParam);
      return true;
    case WM_DISPLAYCHANGE:
      FollowScreenChange(layout);
      *result = 0;
      return true;
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETWORKAREA) FollowScreenChange(layout);
      return false;
    default:
      return false;
  }
}

}  // namespace ui
