#include "platform/paths.h"

#include <windows.h>

#include <shlobj.h>

#include "platform/unicode.h"

namespace platform {

std::string RoamingAppDataFolder() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path))) return "";
  return WideToUtf8(path);
}

std::string UserDataFolder() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path))) return "";
  return WideToUtf8(path);
}

std::string TempFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  return length == 0 || length > MAX_PATH ? std::string() : WideToUtf8(path);
}

std::string ExpandEnvironment(const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring out(size, L'\0');
  size = ExpandEnvironmentStringsW(wide.c_str(), out.data(), size);
  if (size == 0) return text;
  out.resize(size - 1);
  return WideToUtf8(out);
}

std::vector<std::string> SteamRoots() { return {}; }

}  // namespace platform
