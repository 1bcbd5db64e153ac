// What the main window does for each command, drop and private message. Thin: the
// decisions are made below (packages, media, net, core); this applies them to controls.
#pragma once
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>

#include "core/json_util.h"
#include "core/messages.h"

namespace ui {

// Writes the product's row (texts and buttons) from ComputeRowView.
void RefreshRow(HWND window, int product);
void RefreshRows(HWND window);

// The component check boxes as the options store has them.
void ShowStoredOptions(HWND window);

// A command message from a control (or IDOK for Enter).
void DoCommand(HWND window, int id);

void DropFiles(HWND window, HDROP drop);
void SessionResult(HWND window, WPARAM result);
void SignedIn(HWND window);
void VersionsResult(HWND window, std::unique_ptr<core::Json> value);
void InstallDone(HWND window, int product, std::unique_ptr<std::string> text);
void RowProgress(HWND window, int product, std::unique_ptr<core::InstallPhase> phase);
void MediaUpdated(HWND window, std::unique_ptr<std::string> failure);

// Close and the title bar's close: asks first while an install runs.
void Quit(HWND window);

}  // namespace ui
