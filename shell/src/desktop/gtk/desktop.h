#pragma once
// The program on GTK: one instance, the main window, the tray, the workers,
// and the engine stop at exit. Returns only by ending the process.

namespace zv::gtk {

[[noreturn]] void run_desktop(const char* program_name);

} // namespace zv::gtk
