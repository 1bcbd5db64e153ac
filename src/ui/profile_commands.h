// The profile tools of the main window: the slot list box, Export and Delete.
#pragma once
#include <windows.h>

namespace ui {

// Refills the list box with the eight slot entries; nothing without a list box.
void FillProfileList(HWND list);

// Export .orvprofile: the selected slot as a package, saved where the user chooses.
void ExportProfileSlot(HWND main, HWND list, HWND status);

// Delete: the selected slot's file, after a confirmation.
void DeleteProfileSlot(HWND main, HWND list, HWND status);

// Imports a dropped package and refills the list on success; the outcome goes to `status`.
bool ImportDroppedProfile(const wchar_t* path, HWND list, HWND status);

}  // namespace ui
