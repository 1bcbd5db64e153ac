#include "platform/process.h"

#include <windows.h>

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

}  // namespace platform
