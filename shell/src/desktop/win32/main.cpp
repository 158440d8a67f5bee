// Zorvane Desktop on Windows: finds, starts, shows, watches and finally stops
// the engine.

#include "desktop/win32/desktop.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  zv::win32::run_desktop(instance, zv::win32::load_environment_entry);
}
