#include "platform/process.h"
#include "platform/process_common.h"

#include <windows.h>

#include <tlhelp32.h>

#include "platform/unicode.h"

namespace platform {

const char* const kExtractorMissingText = "tar.exe not found (Windows 10 1803+ required).";

int RunProcess(const SystemCommand& command, uint32_t limitMs) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  // The wide call keeps paths with any letters intact; the buffer must be writable.
  std::wstring line = Utf8ToWide(command.windowsLine);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return kCommandNotStarted;
  }
  int result;
  if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    result = kCommandTimedOut;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result = static_cast<int>(code);
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      processes.push_back({entry.th32ProcessID, WideToUtf8(entry.szExeFile)});
    }
    CloseHandle(snapshot);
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
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
}

}  // namespace platform
