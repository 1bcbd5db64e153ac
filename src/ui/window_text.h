// Window texts in UTF-8: the one place where the user interface converts to and from the
// UTF-16 of the window calls.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace ui {

std::string GetText(HWND control);
void SetText(HWND control, std::string_view text);

std::string GetItemText(HWND parent, int id);
void SetItemText(HWND parent, int id, std::string_view text);

// The main window's status line.
void SetStatus(HWND mainWindow, std::string_view text);

// The login window's status line, which takes a second line where the text needs it.
void SetLoginStatus(HWND loginWindow, std::string_view text);

}  // namespace ui
