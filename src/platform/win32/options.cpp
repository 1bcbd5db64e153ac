/*
 * Keeps the installer's numeric options as DWORD values under one key of the current user's
 * registry. Reading copies each well-formed DWORD value into the map; writing creates the key when
 * absent and sets every entry. The string parameter is not used here.
 */
#include "platform/options.h"

#include <windows.h>

#include "platform/unicode.h"
#include "platform/win32/handles.h"

namespace platform {
namespace {

constexpr const wchar_t* kOptionsKey = L"Software\\orvane\\Installer";

}  // namespace

bool ReadOptionValues(const std::string&, std::map<std::string, uint32_t>* values) {
  win32::RegistryKey key;
  // A missing key gives false and leaves the map as it was.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG rc = RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A name over 255 characters, data over four bytes or another type is skipped, not the end of
    // the read.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) continue;
    (*values)[WideToUtf8(std::wstring(name, nameLength))] = value;
  }
  return true;
}

bool WriteOptionValues(const std::string&, const std::map<std::string, uint32_t>& values) {
  win32::RegistryKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = true;
  for (const auto& [name, value] : values) {
    const DWORD data = value;
    // The write comes before ok, so one failure does not stop later values; the result is false if
    // any failed.
    ok = RegSetValueExW(key.get(), Utf8ToWide(name).c_str(), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS &&
         ok;
  }
  return ok;
}

}  // namespace platform
