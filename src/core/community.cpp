/*
 * Locates the simulator's Community package folder by reading UserCfg.opt files for an
 * InstalledPackagesPath line, taking its quoted value, appending "Community" and accepting the
 * result only if that folder exists. DetectCommunityFolder tries the Windows locations first and
 * falls back to Steam Proton prefixes. That fallback finds Steam roots under the home folder, adds
 * the libraries listed in libraryfolders.vdf, and looks for each edition's compatdata prefix,
 * newest edition first. Windows paths read from inside a prefix are mapped onto its drive_c or
 * dosdevices folder, and HostPath is applied only when the filesystem is actually touched. Two
 * further helpers derive a prefix's Local AppData folder and the edition name from an already
 * found Community path.
 */
#include "core/community.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace core {

namespace {

constexpr std::string_view kKey = "InstalledPackagesPath";

// Letters, digits and underscore count as part of a key, so the match in
// IsInstalledPackagesPathLine is whole-word only.
bool IsKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Native Windows candidates need no mapping; the configured value is used as written.
std::string Identity(const std::string& path) { return path; }

}  // namespace

// Every occurrence is tried, so "OldInstalledPackagesPath ... InstalledPackagesPath" still matches
// on the second one, while "InstalledPackagesPathX" alone fails because 'X' is a key character.
bool IsInstalledPackagesPathLine(std::string_view line) {
  for (size_t pos = line.find(kKey); pos != std::string_view::npos;
       pos = line.find(kKey, pos + 1)) {
    const size_t end = pos + kKey.size();
    const bool startsWord = pos == 0 || !IsKeyChar(line[pos - 1]);
    const bool endsWord = end == line.size() || !IsKeyChar(line[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

// Takes everything between the first and the last quote, so inner quotes stay in the value. A line
// with fewer than two quotes gives false, and "" gives true with an empty value.
bool QuotedValue(std::string_view line, std::string* value) {
  const size_t first = line.find('"');
  const size_t last = line.rfind('"');
  if (first == std::string_view::npos || first == last) return false;
  *value = std::string(line.substr(first + 1, last - first - 1));
  return true;
}

// The first key line whose mapped Community folder exists wins; later lines are tried when it does
// not. An empty mapping (MapIntoPrefix refusing a value) skips the line, and an unreadable file
// gives "".
std::string CommunityFromUserCfg(const std::string& cfgPath,
                                 const std::function<std::string(const std::string&)>& mapPath) {
  std::string text;
  if (!platform::ReadFileBytes(cfgPath, &text)) return "";
  for (std::string_view line : SplitLines(text)) {
    std::string value;
    if (!IsInstalledPackagesPathLine(line) || !QuotedValue(line, &value)) continue;
    const std::string mapped = mapPath(value);
    if (mapped.empty()) continue;
    // A Linux path (from a Proton prefix, say) keeps its own separators.
    const std::string community = mapped + (mapped[0] == '/' ? "/Community" : "\\Community");
    if (platform::IsDirectory(community)) return community;
  }
  return "";
}

// Up to three quoted tokens are collected, so only lines with exactly two are taken. A backslash
// keeps the next character, so "D:\\\\Lib" yields D:\Lib, and a trailing backslash is kept as
// itself.
std::vector<std::string> ParseLibraryFolders(std::string_view vdf) {
  std::vector<std::string> folders;
  for (std::string_view line : SplitLines(vdf)) {
    // A line of two quoted tokens: "path"  "/some/library".
    std::vector<std::string> tokens;
    for (size_t i = 0; i < line.size() && tokens.size() < 3; ++i) {
      if (line[i] != '"') continue;
      std::string token;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        token.push_back(line[i]);
      }
      tokens.push_back(std::move(token));
    }
    if (tokens.size() == 2 && tokens[0] == "path" && !tokens[1].empty()) {
      folders.push_back(tokens[1]);
    }
  }
  return folders;
}

// Each root comes before its own libraries, and exact duplicate strings are dropped, since a root
// is usually listed in its vdf too. Paths are stored unmapped.
std::vector<std::string> SteamLibraries(const std::vector<std::string>& roots) {
  std::vector<std::string> libraries;
  const auto add = [&](const std::string& folder) {
    if (std::find(libraries.begin(), libraries.end(), folder) == libraries.end()) {
      libraries.push_back(folder);
    }
  };
  for (const std::string& root : roots) {
    add(root);
    std::string vdf;
    if (platform::ReadFileBytes(platform::HostPath(root + "/steamapps/libraryfolders.vdf"), &vdf)) {
      for (const std::string& library : ParseLibraryFolders(vdf)) add(library);
    }
  }
  return libraries;
}

std::string FindProtonPrefix(const std::vector<std::string>& libraries, const char* appId) {
  for (const std::string& library : libraries) {
    const std::string pfx = library + "/steamapps/compatdata/" + appId + "/pfx";
    if (platform::IsDirectory(platform::HostPath(pfx))) return pfx;
  }
  return "";
}

// "D:\\Games\\MSFS" becomes pfx/dosdevices/d:/Games/MSFS, and "C:\\" becomes pfx/drive_c. Leading
// slashes are stripped to avoid "//", and anything without a drive letter and colon gives "".
std::string MapIntoPrefix(const std::string& pfx, const std::string& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(windowsPath[0]))) {
    return "";
  }
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  std::string rest = windowsPath.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  const std::string base =
      drive == 'c' ? pfx + "/drive_c" : pfx + "/dosdevices/" + std::string(1, drive) + ":";
  return rest.empty() ? base : base + "/" + rest;
}

// The 2024 edition is tried before 2020; within an edition, the first library holding its prefix
// decides, even if that prefix has no usable UserCfg.opt.
std::string ProtonCommunityFolder(const std::vector<std::string>& steamRoots) {
  if (steamRoots.empty()) return "";
  const std::vector<std::string> libraries = SteamLibraries(steamRoots);
  const struct {
    const char* appId;
    const char* folder;
  } editions[] = {
      {kSteamApp2024, "Microsoft Flight Simulator 2024"},
      {kSteamApp2020, "Microsoft Flight Simulator"},
  };
  for (const auto& edition : editions) {
    const std::string pfx = FindProtonPrefix(libraries, edition.appId);
    if (pfx.empty()) continue;
    const std::string cfg =
        pfx + "/drive_c/users/steamuser/AppData/Roaming/" + edition.folder + "/UserCfg.opt";
    const std::string found = CommunityFromUserCfg(
        platform::HostPath(cfg),
        [&](const std::string& value) { return platform::HostPath(MapIntoPrefix(pfx, value)); });
    if (!found.empty()) return found;
  }
  return "";
}

// Candidates are tried in order: 2024 Roaming, 2024 store package, 2020 Roaming, 2020 store
// package. Proton is searched only when none of them yields an existing folder.
std::string DetectCommunityFolder() {
  const std::string appData = platform::ExpandEnvironment("%APPDATA%");
  const std::string localAppData = platform::ExpandEnvironment("%LOCALAPPDATA%");
  const std::string candidates[] = {
      appData + "\\Microsoft Flight Simulator 2024\\UserCfg.opt",
      localAppData + "\\Packages\\Microsoft.Limitless_8wekyb3d8bbwe\\LocalCache\\UserCfg.opt",
      appData + "\\Microsoft Flight Simulator\\UserCfg.opt",
      localAppData + "\\Packages\\Microsoft.FlightSimulator_8wekyb3d8bbwe\\LocalCache\\UserCfg.opt",
  };
  for (const std::string& candidate : candidates) {
    const std::string found = CommunityFromUserCfg(candidate, Identity);
    if (!found.empty()) return found;
  }
  return ProtonCommunityFolder(SteamRoots());
}

// Only the usual locations that exist are kept. An empty home gives no roots, which
// ProtonCommunityFolder turns into "".
std::vector<std::string> SteamRoots() {
  const std::string home = platform::UnixHomeFolder();
  if (home.empty()) return {};
  const char* candidates[] = {
      "/.steam/steam",
      "/.steam/root",
      "/.local/share/Steam",
      "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
      "/.var/app/com.valvesoftware.Steam/data/Steam",
      "/snap/steam/common/.local/share/Steam",
  };
  std::vector<std::string> roots;
  for (const char* candidate : candidates) {
    const std::string root = home + candidate;
    if (platform::IsDirectory(platform::HostPath(root))) roots.push_back(root);
  }
  return roots;
}

// Slashes are normalized only for the search; the result is cut from the original string and keeps
// its separators. ".../compatdata/N/pfx/drive_c/Community" gives
// ".../compatdata/N/pfx/drive_c/users/steamuser/AppData/Local", pfx + 4 keeping "/pfx". A path
// without "/pfx/" after compatdata gives "".
std::string ProtonLocalAppData(const std::string& community) {
  std::string path = community;
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t compat = path.find("/steamapps/compatdata/");
  const size_t pfx = compat == std::string::npos ? compat : path.find("/pfx/", compat);
  if (pfx == std::string::npos) return "";
  const std::string local = community.substr(0, pfx + 4) +
                            (path[0] == '/' ? "/drive_c/users/steamuser/AppData/Local"
                                            : "\\drive_c\\users\\steamuser\\AppData\\Local");
  return local;
}

// The app id must sit between slashes, so a longer id starting with the same digits does not
// match. The 2020 edition is named "... 2020", unlike its AppData folder.
std::string ProtonEditionOf(const std::string& community) {
  std::string path = community;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.find(std::string("/steamapps/compatdata/") + kSteamApp2024 + "/pfx/") !=
      std::string::npos) {
    return "Microsoft Flight Simulator 2024";
  }
  if (path.find(std::string("/steamapps/compatdata/") + kSteamApp2020 + "/pfx/") !=
      std::string::npos) {
    return "Microsoft Flight Simulator 2020";
  }
  return "";
}

}  // namespace core
