#include "ui/scale.h"

#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <memory>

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
  SetWindowPos(placed.control, nullptr, Scaled(r.left, dpi), Scaled(r.top, dpi), width,
               Scaled(r.bottom, dpi) - Scaled(r.top, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window's outer size for its layout's client size at its dpi.
SIZE OuterSize(const WindowLayout& layout) {
  RECT rect = {0, 0, Scaled(layout.clientWidth, layout.dpi),
               Scaled(layout.clientHeight, layout.dpi)};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongW(layout.window, GWL_STYLE)),
                           FALSE, static_cast<DWORD>(GetWindowLongW(layout.window, GWL_EXSTYLE)),
                           static_cast<UINT>(layout.dpi));
  return {rect.right - rect.left, rect.bottom - rect.top};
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
  layout->dpi = dpi ? static_cast<int>(dpi) : 96;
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

void CenterWindow(const WindowLayout& layout) {
  const SIZE size = OuterSize(layout);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(layout.window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // A window taller than the screen keeps its title bar on it, where it can be moved.
  const int x = work.left + (work.right - work.left - size.cx) / 2;
  const int y = std::max(work.top, work.top + (work.bottom - work.top - size.cy) / 2);
  SetWindowPos(layout.window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  FitClient(layout);
}

LRESULT FollowDpiChange(WindowLayout* layout, WPARAM wParam, LPARAM lParam) {
  layout->dpi = HIWORD(wParam) ? HIWORD(wParam) : 96;
  for (const PlacedControl& placed : layout->controls) {
    PlaceControl(placed, layout->dpi);
    SendMessageW(placed.control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(UiFont(layout->dpi, placed.bold)), FALSE);
  }
  const SIZE size = OuterSize(*layout);
  const auto* suggested = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(layout->window, nullptr, suggested->left, suggested->top, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  FitClient(*layout);
  SetIcons(layout->window, layout->dpi);
  RedrawWindow(layout->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  return 0;
}

}  // namespace ui
