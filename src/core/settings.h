// The settings store: installer.json in the program's folder under the roaming
// application-data folder.
#pragma once
#include <string>

namespace core {

// Full path of a file in the program's own folder ("<roaming app data>\orvane\<name>").
// Empty when the app-data folder is unknown or the path would not fit in 259 characters;
// the stores then neither load nor save.
std::string AppDataFilePath(const char* fileName);

// Full path of installer.json. Creates nothing.
std::string SettingsFilePath();

// Reads installer.json into the settings fields of gState. Silent on every failure. True
// when the file could be opened, whatever it held: the custom media list is then loaded
// too (LoadSettingsAndCustomMedia in media/media_list.h).
bool LoadSettings();

// Writes the settings fields of gState to installer.json. Silent on every failure; the
// old file stays whole when the write fails.
void SaveSettings();

}  // namespace core
