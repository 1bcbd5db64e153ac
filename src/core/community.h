// Finding the simulator's Community folder from the UserCfg.opt files it writes.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Steam app ids of the two simulator editions.
inline constexpr const char* kSteamApp2024 = "2537590";
inline constexpr const char* kSteamApp2020 = "1250410";

// The first existing Community folder, or empty. Reads the four places Windows installs
// keep UserCfg.opt (2024 before 2020, boxed or Steam before Store), then the Proton
// prefixes of SteamRoots(). Stores and saves nothing.
std::string DetectCommunityFolder();

// Steam installations in the user's Unix home (natively, and for the Windows build under
// Wine) whose libraries may hold the simulator under Proton; Unix paths, each existing.
// Empty on Windows itself.
std::vector<std::string> SteamRoots();

// The AppData\Local folder of the Proton prefix that holds `community` ("" when it lies in
// none): the simulator's own, where its tablet profiles are.
std::string ProtonLocalAppData(const std::string& community);

// "Microsoft Flight Simulator 2024" (or 2020) when `community` lies in that edition's
// Proton prefix, else empty.
std::string ProtonEditionOf(const std::string& community);

// True when the line names the key InstalledPackagesPath itself (not a longer key such as
// InstalledPackagesPathNextBoot).
bool IsInstalledPackagesPathLine(std::string_view line);

// Text strictly between the line's first and last double quote; false when the line has
// fewer than two.
bool QuotedValue(std::string_view line, std::string* value);

// Scans a UserCfg.opt for InstalledPackagesPath lines; returns the first value whose
// mapped path + "\Community" is a folder. `mapPath` turns the value into a local path.
std::string CommunityFromUserCfg(const std::string& cfgPath,
                                 const std::function<std::string(const std::string&)>& mapPath);

// Library folders listed in a Steam libraryfolders.vdf text ("path" keys, escapes undone).
std::vector<std::string> ParseLibraryFolders(std::string_view vdf);

// Every Steam library of the given roots: each root, then the libraries its
// steamapps/libraryfolders.vdf lists; each once.
std::vector<std::string> SteamLibraries(const std::vector<std::string>& roots);

// The "pfx" folder of a simulator edition's Proton prefix in the first library holding
// one, or empty.
std::string FindProtonPrefix(const std::vector<std::string>& libraries, const char* appId);

// Maps a Windows path from inside a Proton prefix to the Linux path: "C:\" goes to
// drive_c, other drive letters through dosdevices. Empty for paths without a drive.
std::string MapIntoPrefix(const std::string& pfx, const std::string& windowsPath);

// The Community folder of a simulator running under Proton in one of the roots: the 2024
// edition before the 2020 edition. Empty when none is found. Roots and libraries are Unix
// paths; the folder is given as this program opens it (platform::HostPath).
std::string ProtonCommunityFolder(const std::vector<std::string>& steamRoots);

}  // namespace core
