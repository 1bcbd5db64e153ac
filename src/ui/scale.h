// Display scale: the layout is written at 96 dpi (100 %) and every length of it is scaled
// to the window's dpi here, so that text is drawn at its size rather than stretched.
#pragma once
#include <windows.h>

#include <vector>

namespace ui {

// A length of the 96-dpi layout at `dpi`.
inline int Scaled(int length, int dpi) { return MulDiv(length, dpi, 96); }

// A control a window made, with where its layout puts it at 96 dpi.
struct PlacedControl {
  HWND control;
  RECT at96;
  bool bold;
  // Where a check box may widen to (at 96 dpi) when its text needs more than its scaled
  // width: a font grows a little more than the scale at some sizes; 0 where it may not.
  int widenTo96 = 0;
};

// A window's controls and client size at 96 dpi, and the dpi it is laid out for.
struct WindowLayout {
  HWND window = nullptr;
  int dpi = 96;
  int clientWidth = 0;
  int clientHeight = 0;
  std::vector<PlacedControl> controls;
};

// The dpi a window of the program is laid out for (its layout's), else the system's for it.
int LayoutDpi(HWND anyWindow);

// The program's font (15 px at 96 dpi, normal or bold) for this dpi, made once per dpi and
// kept for the run.
HFONT UiFont(int dpi, bool bold);

// Drops the fonts and the scaled banner (at the end of the run, before GDI+ stops).
void ForgetScaledLook();

// Starts a window's layout at its monitor's dpi.
void BeginLayout(WindowLayout* layout, HWND window);

// Creates a child at its 96-dpi rectangle scaled to the layout's dpi, with the font for
// that dpi, and keeps it in the layout.
HWND MakeControl(WindowLayout* layout, int id, const wchar_t* className, const wchar_t* text,
                 DWORD style, DWORD exStyle, RECT at96, bool bold, bool visible = true);

// Lets a check box of the layout widen up to `right96` (at 96 dpi) at scales where its
// text would not fit otherwise, and places it again.
void LetTextWiden(WindowLayout* layout, HWND control, int right96);

// Sizes the window for its layout's client size and centres it on its monitor's work area.
void CenterWindow(const WindowLayout& layout);

// The answer to WM_DPICHANGED: the layout takes the new dpi (the message's), every control
// its scaled place and font, the window its scaled size at the place Windows suggests.
LRESULT FollowDpiChange(WindowLayout* layout, WPARAM wParam, LPARAM lParam);

}  // namespace ui
