// The Windows entry point.
#include <windows.h>

#include "ui/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return ui::RunStartup(instance); }
