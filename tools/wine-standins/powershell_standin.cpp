// A stand-in for powershell.exe in the Wine test prefix, which has none. Test tool only,
// never shipped. It carries out the one command the installer sends:
//   powershell.exe -NoProfile -Command "Remove-Item -Path \"FOLDER\" -Recurse -Force
//                                       -ErrorAction SilentlyContinue"
// Exit 0 when FOLDER is gone afterwards (or never was), 1 when something stayed.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring command;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"-Command") command = argv[i + 1];
  }
  LocalFree(argv);
  const std::wstring prefix = L"Remove-Item -Path \"";
  const size_t end = command.find(L'"', prefix.size());
  if (command.rfind(prefix, 0) != 0 || end == std::wstring::npos) {
    std::fprintf(stderr, "powershell stand-in: unsupported command\n");
    return 1;
  }
  const std::wstring path = command.substr(prefix.size(), end - prefix.size());
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveTree(path);
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
