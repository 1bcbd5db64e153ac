// Well-known folders and environment expansion. Narrow UTF-8 in and out.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The user's roaming application-data folder (Windows: CSIDL_APPDATA; elsewhere
// $XDG_CONFIG_HOME, else ~/.config). Empty when it can't be determined.
std::string RoamingAppDataFolder();

// The user's data folder: Windows %LOCALAPPDATA%; elsewhere $XDG_DATA_HOME, else
// ~/.local/share. Empty when unknown.
std::string UserDataFolder();

// Where the program keeps what it records for the user's eyes only, its log: Windows
// %LOCALAPPDATA% (not roaming: it stays on this machine); elsewhere $XDG_STATE_HOME, else
// ~/.local/state. Empty when unknown.
std::string UserStateFolder();

// The user's temporary folder, ending with a separator (Windows: GetTempPath; elsewhere
// $TMPDIR, else /tmp).
std::string TempFolder();

// Replaces each %NAME% whose variable is set by its value; unset ones stay as written.
std::string ExpandEnvironment(const std::string& text);

// The user's Unix home folder, where Steam keeps the simulator's Proton prefixes: $HOME
// natively; under Wine the one Wine passes through ($HOME, else $WINEHOMEDIR); empty on
// Windows itself.
std::string UnixHomeFolder();

// A Unix path ("/home/u/...") as this program opens it: unchanged natively, through drive
// Z: under Wine ("Z:\home\u\..."). A path that is no Unix path is returned as it is.
std::string HostPath(const std::string& unixPath);

}  // namespace platform
