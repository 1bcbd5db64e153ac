#include "ui/look.h"

#include <commctrl.h>
#include <uxtheme.h>

#include "platform/win32/handles.h"
#include "ui/scale.h"

namespace ui {
namespace {

using platform::win32::GdiObject;
using platform::win32::Selected;

constexpr UINT_PTR kFlatButtonSubclass = 1;

// A smaller cut of the DC's font in which `text` fits `width`; none when it fits as it is.
// At some scales a font grows a little more than the scale, and a label that fits its button
// at 100 % would be cut at both ends.
GdiObject<HFONT> FontThatFits(HDC dc, const wchar_t* text, int width) {
  const int length = lstrlenW(text);
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text, length, &extent);
  LOGFONTW font = {};
  if (extent.cx <= width || width <= 0 ||
      !GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof font, &font)) {
    return GdiObject<HFONT>(nullptr);
  }
  // The height keeps its sign: a cell height, or (negative) a character height.
  const int sign = font.lfHeight < 0 ? -1 : 1;
  GdiObject<HFONT> smaller(nullptr);
  for (int size = sign * font.lfHeight - 1; size > 0 && extent.cx > width; --size) {
    font.lfHeight = sign * size;
    font.lfWidth = 0;
    smaller = GdiObject<HFONT>(CreateFontIndirectW(&font));
    Selected measured(dc, smaller.get());
    GetTextExtentPoint32W(dc, text, length, &extent);
  }
  return smaller;
}

}  // namespace

HBRUSH KeptBrush(HBRUSH* slot, COLORREF colour) {
  if (!*slot || GetObjectType(*slot) != OBJ_BRUSH) *slot = CreateSolidBrush(colour);
  return *slot;
}

HBRUSH BackgroundBrush() {
  static HBRUSH brush = nullptr;
  return KeptBrush(&brush, kBackground);
}

HBRUSH DisposableBackgroundBrush(HDC dc) {
  SetDCBrushColor(dc, kBackground);
  return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
}

bool HandleDialogKeys(MSG* message) {
  if (message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return false;
  HWND top = GetAncestor(message->hwnd, GA_ROOT);
  if (!top) return false;
  wchar_t className[32] = {};
  GetClassNameW(top, className, 32);
  if (lstrcmpW(className, L"ORVI_Login") != 0 && lstrcmpW(className, L"ORVI_Main") != 0) {
    return false;
  }
  return IsDialogMessageW(top, message) != FALSE;
}

BOOL CALLBACK FlattenPushButton(HWND child, LPARAM) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  const LONG type = GetWindowLongW(child, GWL_STYLE) & 0x0F;
  if (lstrcmpiW(className, L"Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)) {
    SetWindowTheme(child, L"", L"");
    SetWindowSubclass(child, FlatButtonProc, kFlatButtonSubclass, 0);
  }
  return TRUE;
}

LRESULT CALLBACK FlatButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(button, &paint);
      RECT client;
      GetClientRect(button, &client);
      const bool pushed = (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
      const bool focus =
          GetFocus() == button && !(SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
      const ButtonFace face =
          IsWindowEnabled(button)
              ? ButtonFace{pushed ? kButtonPushed : kButtonFace, kButtonBorder, kText, focus}
              : kDisabledButton;
      wchar_t text[128] = {};
      GetWindowTextW(button, text, 128);
      // The button's own font, so that the bold Sign In keeps its weight.
      Selected font(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
      DrawButtonFace(dc, client, text, face, LayoutDpi(button));
      EndPaint(button, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(button, nullptr, FALSE);
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(button, FlatButtonProc, id);
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

LRESULT EraseDark(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, BackgroundBrush());
  return 1;
}

void DrawHeaderRule(HDC dc, int y, int width) {
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, kHeaderRule));
  Selected withPen(dc, pen.get());
  MoveToEx(dc, 0, y, nullptr);
  LineTo(dc, width, y);
}

void DrawButtonFace(HDC dc, const RECT& rect, const wchar_t* text, const ButtonFace& face,
                    int dpi) {
  FillRect(dc, &rect, GdiObject<HBRUSH>(CreateSolidBrush(face.fill)).get());
  {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, face.border));
    Selected withPen(dc, pen.get());
    Selected hollow(dc, GetStockObject(HOLLOW_BRUSH));
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
  }
  SetTextColor(dc, face.text);
  SetBkMode(dc, TRANSPARENT);
  GdiObject<HFONT> fitted = FontThatFits(dc, text, rect.right - rect.left - 2);
  Selected withFont(dc, fitted.get() ? fitted.get() : GetCurrentObject(dc, OBJ_FONT));
  RECT label = rect;
  DrawTextW(dc, text, -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (face.focus) {
    InflateRect(&label, -Scaled(3, dpi), -Scaled(3, dpi));
    DrawFocusRect(dc, &label);
  }
}

}  // namespace ui
