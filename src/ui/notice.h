// Confirmation boxes in the window's dark look.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// Shows the system's message box (UTF-8 text and caption), themed dark as it opens.
// Returns the button chosen (IDYES, IDNO, ...).
int ShowNotice(HWND owner, const std::string& text, const std::string& caption, UINT type);

LRESULT CALLBACK DarkenNoticeBox(int code, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK DarkDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR data);

}  // namespace ui
