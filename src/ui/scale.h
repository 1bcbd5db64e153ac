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
  // How far a status line has grown for a second line of text, and how far a control below
  // it has moved for that (at 96 dpi).
  int grown96 = 0;
  int moved96 = 0;
};

// A window's controls and client size at 96 dpi, and the dpi it is laid out for: its
// monitor's, or less where the layout at the monitor's would not fit the work area.
struct WindowLayout {
  HWND window = nullptr;
  int dpi = 96;
  int monitorDpi = 96;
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

// Makes a status line of the layout `grow96` taller (at 96 dpi) where its text needs a
// second line (measured in the line's font at the layout's scale), moving `below` (or
// nothing, when null) down as much, and one line high again for a text that fits it.
void FitStatusLines(WindowLayout* layout, HWND status, HWND below, int grow96);

// The smallest scale the layout is made at to fit a screen (75 %): below it the window is
// larger than its work area and keeps its title bar on it, where it can be moved.
inline constexpr int kSmallestFittingDpi = 72;

// The largest dpi, at most the monitor's and at least kSmallestFittingDpi, at which a client
// of the layout's 96-dpi size with a frame of `frame` (its width and height at the
// monitor's scale) fits a work area of `work`.
int FittingDpi(SIZE client96, SIZE frame, int monitorDpi, SIZE work);

// Lays the window out at the largest scale up to its monitor's that fits the monitor's
// work area, sizes it and centres it there.
void CenterWindow(WindowLayout* layout);

// The answer to WM_DPICHANGED: the layout takes the new dpi (the message's) or the largest
// that fits below it, every control its scaled place and font, the window its scaled size at
// the place Windows suggests, moved as little as needed to lie in the work area.
LRESULT FollowDpiChange(WindowLayout* layout, WPARAM wParam, LPARAM lParam);

// The answer to a change of the screen's resolution or work area (WM_DISPLAYCHANGE, and
// WM_SETTINGCHANGE for SPI_SETWORKAREA): laid out again to fit, and kept in the work area.
void FollowScreenChange(WindowLayout* layout);

// A window procedure's answer to WM_DPICHANGED, WM_DISPLAYCHANGE and a changed work area
// (WM_SETTINGCHANGE, which the system's own handling still gets): true with `result` where
// the message is answered.
bool FollowScaleAndScreen(WindowLayout* layout, UINT message, WPARAM wParam, LPARAM lParam,
                          LRESULT* result);

}  // namespace ui
