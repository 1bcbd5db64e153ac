// What the windows draw themselves: the header band with the banner, the glider's and the
// products' cards, the owner-drawn Install / Remove buttons and the rows' progress bars.
#pragma once
#include <windows.h>

namespace ui {

// Draws the banner (or the text title) into the header band of `bandHeight`, and the
// header rule under it. The lengths are the 96-dpi layout's, drawn at `dpi`.
void PaintHeader(HDC dc, int clientWidth, int dpi, int bandHeight, int pictureHeight, int textTop,
                 int textBottom, bool textTopAligned);

// The main window's own drawing: the header and the cards' rounded outlines.
void PaintMainWindow(HWND window, HDC dc);

// An Install or Remove button: flat, an "Update" label pulsing, a disabled one grey.
void DrawActionButton(const DRAWITEMSTRUCT* item);

// A row's progress bar: the percentage of its text filled, the text over it.
void DrawRowProgress(const DRAWITEMSTRUCT* item);

// A row's line of what's new: its text before a tab as a link, cut with an ellipsis where
// long, and what follows the tab (the update's size) kept whole at the right.
void DrawWhatsNew(const DRAWITEMSTRUCT* item);

}  // namespace ui
