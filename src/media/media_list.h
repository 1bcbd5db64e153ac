// The user's custom media list (tracks dropped on the main window), kept in the Installer
// state and stored as custom_media_files.json beside the settings.
#pragma once
#include <string>
#include <vector>

#include "core/state.h"

// Full path of custom_media_files.json; empty when the app-data folder is unusable.
std::string CustomMediaListPath();

// Replaces the list with the file's paths whose files still exist. Silent on failure.
void LoadCustomMedia();

// Writes the list ("[]" when empty). Silent on failure; the old file stays whole.
void SaveCustomMedia();

// The file name without folder and without its last extension.
std::string TitleFromPath(const std::string& path);

// Makes LoadSettings load the list too (called once at start-up).
void ConnectCustomMediaStore();

// A copy of the list, taken under the state's lock (workers use their own copy).
std::vector<CustomMediaEntry> CustomMediaSnapshot();
