#include "platform/process.h"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "platform/fs.h"
#include "platform/process_common.h"
#include "platform/unicode.h"
#include "platform/win32/handles.h"

namespace platform {

const char* const kExtractorMissingText = "tar.exe not found (Windows 10 1803+ required).";

int RunProcess(const SystemCommand& command, uint32_t limitMs) {
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  // The error output goes to its file through a handle that this child alone inherits
  // (other threads may start tools at the same time).
  win32::UniqueHandle errors;
  std::vector<char> attributeBuffer;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  HANDLE inherited = nullptr;
  if (!command.errorFile.empty()) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    errors = win32::UniqueHandle(CreateFileW(Utf8ToWide(NativePath(command.errorFile)).c_str(),
                                             GENERIC_WRITE, FILE_SHARE_READ, &security,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeBuffer.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    inherited = errors.get();
    if (errors && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                  sizeof inherited, nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdError = errors.get();
    } else {
      attributes = nullptr;
    }
  }
  PROCESS_INFORMATION process = {};
  // The wide call keeps paths with any letters intact; the buffer must be writable.
  std::wstring line = Utf8ToWide(command.windowsLine);
  const auto start = [&] {
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr,
                          startup.lpAttributeList ? TRUE : FALSE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &process);
  };
  // A start that fails may be passing (a scanner holding the program's file, a busy Wine
  // server): once more after a moment before the tool counts as missing.
  BOOL started = start();
  if (!started) {
    Sleep(250);
    started = start();
  }
  if (attributes) DeleteProcThreadAttributeList(attributes);
  if (!started) return kCommandNotStarted;
  win32::UniqueHandle child(process.hProcess);
  win32::UniqueHandle thread(process.hThread);
  if (WaitForSingleObject(child.get(), limitMs) == WAIT_TIMEOUT) {
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), 5000);
    return kCommandTimedOut;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return static_cast<int>(code);
}

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot) {
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      processes.push_back({entry.th32ProcessID, WideToUtf8(entry.szExeFile)});
    }
  }
  // Under Wine the list above holds this prefix only; a simulator under Proton runs in
  // another, which the machine's own process folder shows.
  if (UnderWine()) {
    for (ProcessEntry& entry : ListProcFolder("Z:\\proc")) processes.push_back(std::move(entry));
  }
  return processes;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool IsProcessAlive(uint32_t id) {
  win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace platform

namespace platform {

std::string SystemDescription() {
  // RtlGetVersion tells the truth where GetVersionEx is shimmed by the manifest.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  std::string text = "Windows";
  if (auto get = reinterpret_cast<RtlGetVersionFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
      get && get(&version) == 0) {
    text += " " + std::to_string(version.dwMajorVersion) + "." +
            std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
  }
  using WineVersionFn = const char*(CDECL*)();
  if (auto wine = reinterpret_cast<WineVersionFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))) {
    text = std::string("Wine ") + wine() + " on " + text;
    wchar_t proton[8];
    if (GetEnvironmentVariableW(L"STEAM_COMPAT_DATA_PATH", proton, 8) > 0) text += " (Proton)";
  }
  return text;
}

std::string CommandText(const SystemCommand& command) { return command.windowsLine; }

}  // namespace platform
