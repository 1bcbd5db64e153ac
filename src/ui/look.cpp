/*
 * Paints the program's dark look over standard Win32 controls. Push buttons lose their visual
 * style and are painted flat by FlatButtonProc, and check boxes are painted at the layout's dpi by
 * CheckBoxProc. Both procedures are attached through callbacks meant for EnumChildWindows; each
 * paints on WM_PAINT, swallows WM_ERASEBKGND and detaches itself on WM_NCDESTROY. DrawButtonFace
 * is the flat button painter, and it shrinks the font when a label would not fit. Backgrounds come
 * from a brush kept for the whole run, and HandleDialogKeys gives two window classes dialog-style
 * keyboard navigation.
 */
#include "ui/look.h"

#include <algorithm>

#include <commctrl.h>
#include <uxtheme.h>

#include "platform/win32/handles.h"
#include "ui/scale.h"

namespace ui {
namespace {

using platform::win32::GdiObject;
using platform::win32::Selected;

// Ids handed to SetWindowSubclass: each procedure gets its id back and passes it to
// RemoveWindowSubclass, so the procedure and id pair must match the one used to attach it.
constexpr UINT_PTR kFlatButtonSubclass = 1;
constexpr UINT_PTR kCheckBoxSubclass = 3;
// A check box's box: light, as the system's, in the dark window.
constexpr COLORREF kCheckFace = RGB(250, 250, 250);
// Pressed face, 1 px outline and tick colours; a disabled box uses the shared disabled face and
// text colours instead.
constexpr COLORREF kCheckPushed = RGB(200, 200, 205);
constexpr COLORREF kCheckBorder = RGB(120, 120, 130);
constexpr COLORREF kCheckMark = RGB(24, 24, 28);

// A Button child's type (BS_…), or -1 for any other child.
LONG ButtonType(HWND child) {
  // A class name longer than the buffer is truncated and then never equals "Button", so such a
  // child reads as -1.
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  // The comparison ignores case; BS_TYPEMASK drops every style bit except the button type.
  return lstrcmpiW(className, L"Button") == 0 ? GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK : -1;
}

// Whether the control has the focus and the window shows it (not after a mouse click).
bool ShowsFocus(HWND control) {
  // UISF_HIDEFOCUS stays set until the keyboard is used, so a control focused by a click draws no
  // focus rectangle.
  return GetFocus() == control && !(SendMessageW(control, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

// A smaller cut of the DC's font in which `text` fits `width`; none when it fits as it is.
// At some scales a font grows a little more than the scale, and a label that fits its button
// at 100 % would be cut at both ends.
GdiObject<HFONT> FontThatFits(HDC dc, const wchar_t* text, int width) {
  const int length = lstrlenW(text);
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text, length, &extent);
  LOGFONTW font = {};
  // Returns no font when the text already fits, when the width is zero or negative, or when the
  // current font cannot be read; the caller then keeps the DC's font.
  if (extent.cx <= width || width <= 0 ||
      !GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof font, &font)) {
    return GdiObject<HFONT>(nullptr);
  }
  // The height keeps its sign: a cell height, or (negative) a character height.
  const int sign = font.lfHeight < 0 ? -1 : 1;
  GdiObject<HFONT> smaller(nullptr);
  // Steps the height down one unit at a time and measures again. Example: lfHeight -16 gives sign
  // -1 and tries -15, -14, … until the text fits. If nothing fits before size reaches 0, the size
  // 1 font is returned; a height of 0 or ±1 never enters the loop.
  for (int size = sign * font.lfHeight - 1; size > 0 && extent.cx > width; --size) {
    font.lfHeight = sign * size;
    // A zero width lets the font mapper choose a width that matches the new height.
    font.lfWidth = 0;
    // Assigning replaces the previous attempt, so only the last font tried is kept.
    smaller = GdiObject<HFONT>(CreateFontIndirectW(&font));
    // The trial font is selected only for this measurement; leaving the iteration puts the DC's
    // previous font back.
    Selected measured(dc, smaller.get());
    GetTextExtentPoint32W(dc, text, length, &extent);
  }
  return smaller;
}

}  // namespace

HBRUSH KeptBrush(HBRUSH* slot, COLORREF colour) {
  // GetObjectType returns something other than OBJ_BRUSH for a deleted handle, so a brush deleted
  // elsewhere is made again rather than handed out dead.
  if (!*slot || GetObjectType(*slot) != OBJ_BRUSH) *slot = CreateSolidBrush(colour);
  return *slot;
}

HBRUSH BackgroundBrush() {
  // The slot lives for the run and its brush is never deleted here.
  static HBRUSH brush = nullptr;
  return KeptBrush(&brush, kBackground);
}

HBRUSH DisposableBackgroundBrush(HDC dc) {
  // The colour of DC_BRUSH belongs to this DC only and must be set before each use; DeleteObject
  // does not remove stock objects.
  SetDCBrushColor(dc, kBackground);
  return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
}

bool HandleDialogKeys(MSG* message) {
  // Only keyboard messages can be dialog keys; all others go to the normal dispatch.
  if (message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return false;
  HWND top = GetAncestor(message->hwnd, GA_ROOT);
  if (!top) return false;
  wchar_t className[32] = {};
  GetClassNameW(top, className, 32);
  // Windows of any other class keep their messages for the caller's own dispatch.
  if (lstrcmpW(className, L"ORVI_Login") != 0 && lstrcmpW(className, L"ORVI_Main") != 0) {
    return false;
  }
  // When IsDialogMessageW returns nonzero it has already processed the message, so the caller must
  // not translate or dispatch it again.
  return IsDialogMessageW(top, message) != FALSE;
}

BOOL CALLBACK FlattenPushButton(HWND child, LPARAM) {
  const LONG type = ButtonType(child);
  if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
    // Empty theme names turn visual styles off for this control alone.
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
      // BST_PUSHED is set while the mouse or Space holds the button down.
      const bool pushed = (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
      const bool focus = ShowsFocus(button);
      // A disabled button ignores both the pressed state and the focus.
      const ButtonFace face =
          IsWindowEnabled(button)
              ? ButtonFace{pushed ? kButtonPushed : kButtonFace, kButtonBorder, kText, focus}
              : kDisabledButton;
      wchar_t text[128] = {};
      // Labels longer than 127 characters are cut.
      GetWindowTextW(button, text, 128);
      // The button's own font, so that the bold Sign In keeps its weight.
      Selected font(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
      DrawButtonFace(dc, client, text, face, LayoutDpi(button));
      EndPaint(button, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      // The erase is skipped because WM_PAINT covers the whole client area, which avoids a flash
      // of the system colour.
      return 1;
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The button is invalidated without an erase, and the message still goes on to
      // DefSubclassProc below.
      InvalidateRect(button, nullptr, FALSE);
      break;
    case WM_NCDESTROY:
      // Detaches before the window is gone; the message is still passed on afterwards.
      RemoveWindowSubclass(button, FlatButtonProc, id);
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

BOOL CALLBACK DrawCheckBoxAtLayoutScale(HWND child, LPARAM) {
  const LONG type = ButtonType(child);
  // Radio buttons and three-state boxes stay with the system's drawing.
  if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
    SetWindowSubclass(child, CheckBoxProc, kCheckBoxSubclass, 0);
  }
  return TRUE;
}

namespace {

// The check box's box (its tick when checked), its label and its focus, at the layout's dpi.
void PaintCheckBox(HWND box, HDC dc) {
  RECT client;
  GetClientRect(box, &client);
  FillRect(dc, &client, BackgroundBrush());
  const int dpi = LayoutDpi(box);
  // The box is 13 units, passed through Scaled for the layout's dpi rather than the monitor's.
  const int size = Scaled(13, dpi);
  // Centres the box vertically. Example: a client height of 24 with size 13 gives top 5.
  const int top = (client.bottom - size) / 2;
  const RECT square = {0, top, size, top + size};
  const LRESULT state = SendMessageW(box, BM_GETSTATE, 0, 0);
  const bool enabled = IsWindowEnabled(box) != FALSE;
  // The temporary brush is destroyed at the end of the statement, after FillRect has used it.
  FillRect(dc, &square,
           GdiObject<HBRUSH>(CreateSolidBrush(!enabled               ? kDisabledFace
                                              : (state & BST_PUSHED) ? kCheckPushed
                                                                     : kCheckFace))
               .get());
  {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, kCheckBorder));
    Selected withPen(dc, pen.get());
    // A hollow brush makes Rectangle draw only the outline over the fill.
    Selected hollow(dc, GetStockObject(HOLLOW_BRUSH));
    Rectangle(dc, square.left, square.top, square.right, square.bottom);
  }
  if ((state & BST_CHECKED) != 0) {
    // A tick from the box's left third down to its bottom and up to its right.
    GdiObject<HPEN> pen(
        CreatePen(PS_SOLID, std::max(1, Scaled(2, dpi)), enabled ? kCheckMark : kDisabledText));
    Selected withPen(dc, pen.get());
    // Points in thirteenths of the box. Example: size 13 and top 5 give (3,11), (5,14) and (10,8).
    const POINT tick[] = {{square.left + size * 3 / 13, top + size * 6 / 13},
                          {square.left + size * 5 / 13, top + size * 9 / 13},
                          {square.left + size * 10 / 13, top + size * 3 / 13}};
    Polyline(dc, tick, 3);
  }
  wchar_t text[128] = {};
  GetWindowTextW(box, text, 128);
  Selected font(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? kText : kDisabledText);
  // The label starts after the box plus a scaled gap of 4.
  RECT label = {size + Scaled(4, dpi), client.top, client.right, client.bottom};
  DrawTextW(dc, text, -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (ShowsFocus(box)) {
    RECT ink = label;
    // DT_CALCRECT only measures the text, which sizes the focus rectangle to the text rather than
    // to the whole label area.
    DrawTextW(dc, text, -1, &ink, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    const int height = ink.bottom - ink.top;
    // Recentres the measured height the way DT_VCENTER placed the text; InflateRect then keeps the
    // dotted line off the glyphs.
    ink.top = (client.bottom - height) / 2;
    ink.bottom = ink.top + height;
    InflateRect(&ink, 1, 0);
    DrawFocusRect(dc, &ink);
  }
}

}  // namespace

LRESULT CALLBACK CheckBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                              DWORD_PTR) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(box, &paint);
      PaintCheckBox(box, dc);
      EndPaint(box, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      RemoveWindowSubclass(box, CheckBoxProc, id);
      break;
    // The system processes the message first, and only then is the box repainted over it.
    default: {
      // The system's button paints at once on a click, a key, a focus or a state change:
      // painted over by ours straight after.
      const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
      switch (message) {
        case BM_SETCHECK:
        case BM_SETSTATE:
        case BM_CLICK:
        case WM_SETTEXT:
        case WM_ENABLE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CAPTURECHANGED:
        case WM_UPDATEUISTATE:
          // RDW_UPDATENOW paints at once instead of waiting for a later WM_PAINT.
          RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
          break;
      }
      return result;
    }
  }
  // Only WM_NCDESTROY reaches here, because the other handled cases return earlier.
  return DefSubclassProc(box, message, wParam, lParam);
}

LRESULT EraseDark(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, BackgroundBrush());
  // Returning 1 tells the caller that the background is erased.
  return 1;
}

void DrawHeaderRule(HDC dc, int y, int width) {
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, kHeaderRule));
  Selected withPen(dc, pen.get());
  MoveToEx(dc, 0, y, nullptr);
  // LineTo leaves out its end point, so the line covers x 0 to width − 1.
  LineTo(dc, width, y);
}

void DrawButtonFace(HDC dc, const RECT& rect, const wchar_t* text, const ButtonFace& face,
                    int dpi) {
  FillRect(dc, &rect, GdiObject<HBRUSH>(CreateSolidBrush(face.fill)).get());
  {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, face.border));
    Selected withPen(dc, pen.get());
    Selected hollow(dc, GetStockObject(HOLLOW_BRUSH));
    // The 1 px outline lies inside the rectangle, because Rectangle excludes its right and bottom
    // edges.
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
  }
  SetTextColor(dc, face.text);
  SetBkMode(dc, TRANSPARENT);
  // The two border pixels are taken from the width available for the label.
  GdiObject<HFONT> fitted = FontThatFits(dc, text, rect.right - rect.left - 2);
  // Without a fitted font, the current font is selected again so that Selected always has a handle
  // to restore.
  Selected withFont(dc, fitted.get() ? fitted.get() : GetCurrentObject(dc, OBJ_FONT));
  RECT label = rect;
  // Unlike the check box labels, no DT_NOPREFIX is given here, so an ampersand in a label marks a
  // mnemonic.
  DrawTextW(dc, text, -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (face.focus) {
    // The focus rectangle is inset by 3 scaled units on every side within the label area.
    InflateRect(&label, -Scaled(3, dpi), -Scaled(3, dpi));
    DrawFocusRect(dc, &label);
  }
}

}  // namespace ui
