// The Windows entry point.
#include <windows.h>

#include "core/messages.h"
#include "ui/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const int code = ui::RunStartup(instance);
  // A worker that outlived the wait must never see the program's statics go: ending the
  // process stops every thread first.
  if (core::RunningWorkers() > 0) ExitProcess(static_cast<UINT>(code));
  return code;
}
