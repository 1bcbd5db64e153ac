/*
 * Answers the platform's folder queries with Windows shell and environment calls, giving an empty
 * string when a call fails. Under Wine it also translates between Unix paths and Windows ones,
 * reaching the host's root through drive Z:.
 */
#include "platform/paths.h"
#include "platform/process.h"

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

std::string UserStateFolder() { return UserDataFolder(); }

std::string TempFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  // GetTempPathW returns the size it needs when the buffer is short, so a length above MAX_PATH
  // means no usable path.
  return length == 0 || length > MAX_PATH ? std::string() : WideToUtf8(path);
}

std::string ExpandEnvironment(const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring out(size, L'\0');
  size = ExpandEnvironmentStringsW(wide.c_str(), out.data(), size);
  if (size == 0) return text;
  // The length counts the terminating null, which is dropped here.
  out.resize(size - 1);
  return WideToUtf8(out);
}

std::string UnixHomeFolder() {
  if (!UnderWine()) return "";
  wchar_t value[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"HOME", value, MAX_PATH);
  // HOME counts only as an absolute Unix path.
  if (length > 0 && length < MAX_PATH && value[0] == L'/') return WideToUtf8(value);
  // "\??\Z:\home\user": the Unix home through drive Z:.
  length = GetEnvironmentVariableW(L"WINEHOMEDIR", value, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  std::wstring home = value;
  const size_t drive = home.find(L"Z:");
  if (drive == std::wstring::npos) return "";
  // Everything through the first "Z:" is dropped; a value naming another drive gives an empty
  // string.
  home = home.substr(drive + 2);
  for (wchar_t& c : home) {
    if (c == L'\\') c = L'/';
  }
  return home.empty() || home[0] != L'/' ? "" : WideToUtf8(home);
}

std::string HostPath(const std::string& unixPath) {
  // Empty, relative or non-Wine paths pass through unchanged; "/tmp/a" becomes "Z:\tmp\a".
  if (unixPath.empty() || unixPath[0] != '/' || !UnderWine()) return unixPath;
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace platform
