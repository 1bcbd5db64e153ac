// The user's custom media list (tracks dropped on the main window), kept in the Installer
// state and stored as custom_media_files.json beside the settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"

namespace media {

// One track of the user's custom media: the full path of the audio file and the title
// shown for it. Both UTF-8.
struct CustomMediaEntry {
  std::string path;
  std::string title;
};

// Full path of custom_media_files.json; empty when the app-data folder is unusable.
std::string CustomMediaListPath();

// Replaces the list with the file's paths that are still files. Silent on failure.
void LoadCustomMedia();

// Writes the list ("[]" when empty). Silent on failure; the old file stays whole.
void SaveCustomMedia();

// The file name without folder and without its last extension.
std::string TitleFromPath(const std::string& path);

// The settings, and then the list when the settings file could be opened (a program that
// has no settings yet has no list either).
void LoadSettingsAndCustomMedia();

// Replaces the list without saving it (tests start from a list of their own).
void ReplaceCustomMedia(std::vector<CustomMediaEntry> entries);

// A copy of the list, taken under the state's lock (workers use their own copy).
std::vector<CustomMediaEntry> CustomMediaSnapshot();

// Counts every change of the list, so that a pipeline run can tell it works on an old one.
uint64_t CustomMediaGeneration();

struct AddedTracks {
  std::vector<std::string> titles;   // added, in order
  std::vector<std::string> refused;  // paths that are no regular file (a folder, say)
};

// Adds the paths that are files and not in the list yet (the same file named twice, by the
// file system's rule: without case on Windows), and saves the list when anything was added.
AddedTracks AddTracks(const std::vector<std::string>& paths);

// Removes the entries at these positions (others are ignored) and saves the list. True
// when the list is empty afterwards.
bool RemoveTracks(const std::vector<int>& positions);

}  // namespace media
