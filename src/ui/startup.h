#pragma once
#include <windows.h>

namespace ui {

// Brings up the platform services, loads the state, creates both windows, shows the first
// one and runs the message loop. Returns the quit message's code.
int RunStartup(HINSTANCE instance);

// The banner (start-up step 8; the fonts are made per scale as the windows are laid out);
// GDI+ must be running.
void PrepareLook(HINSTANCE instance);

// Registers both window classes and creates both windows, hidden (start-up steps 11-13);
// the fonts and banner of gUi must be ready.
void CreateInstallerWindows(HINSTANCE instance);

LRESULT CALLBACK LoginWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sets a control's font with redraw.
void SetFont(HWND control, HFONT font);

// The shared answer of both windows to a hit test: drag by the background and labels.
LRESULT DragHitTest(HWND window, WPARAM wParam, LPARAM lParam, bool listsAreClient);

}  // namespace ui
