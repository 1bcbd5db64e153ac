// Confirmation boxes in the window's dark look.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// Shows the system's message box (UTF-8 text and caption), themed dark as it opens.
// Returns the button chosen (IDYES, IDNO, ...).
int ShowNotice(HWND owner, const std::string& text, const std::string& caption, UINT type);

// Shows a long text (UTF-8, lines split by \n) in a modal box of its own, scrolled in a
// read-only field, with an OK button: the whole text however long, where a message box
// would cut it at the screen's edge.
void ShowLongText(HWND owner, const std::string& text, const std::string& caption);

LRESULT CALLBACK DarkenNoticeBox(int code, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK DarkDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR data);

}  // namespace ui
