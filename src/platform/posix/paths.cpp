/*
 * Finds per-user folders the XDG way: each XDG variable counts only when it holds an absolute
 * path, else a folder under HOME is used, and an unset or empty HOME gives an empty string.
 * ExpandEnvironment replaces Windows-style %NAME% references from the environment.
 */
#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace platform {
namespace {

std::string HomeFolder() {
  const char* home = getenv("HOME");
  return home && *home ? home : "";
}

}  // namespace

std::string RoamingAppDataFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const std::string home = HomeFolder();
  return home.empty() ? "" : home + "/.config";
}

std::string UserDataFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const std::string home = HomeFolder();
  return home.empty() ? "" : home + "/.local/share";
}

std::string UserStateFolder() {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return state;
  const std::string home = HomeFolder();
  return home.empty() ? "" : home + "/.local/state";
}

std::string TempFolder() {
  const char* tmp = getenv("TMPDIR");
  // Always ends in '/', so callers can append a file name directly: TMPDIR=/var/tmp gives
  // "/var/tmp/".
  std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    // No closing '%' is left: the rest, a lone '%' included, is copied as it is.
    if (close == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, open - pos);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : getenv(name.c_str());
    if (value) {
      out += value;
      pos = close + 1;
    } else {
      // Keep the unmatched '%' and look again from the closing one, as Windows does.
      out.append(text, open, close - open);
      // E.g. "50% of %HOME%": " of " is no variable, so "% of " is kept, and the '%' before HOME
      // starts the next reference, which expands. "%%" stays as it is.
      pos = close;
    }
  }
  return out;
}

std::string UnixHomeFolder() { return HomeFolder(); }

std::string HostPath(const std::string& unixPath) { return unixPath; }

}  // namespace platform
