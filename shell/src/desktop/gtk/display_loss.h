#pragma once
// Losing the X display: GDK would end the program at once. Kept apart from
// the core's headers, which Xlib's macros would clash with.

#include <functional>

namespace zv::gtk {

// From now on a lost X display runs `before_exit` on the main thread, then
// ends the program with a failure status. Does nothing on other displays
// (a lost Wayland display ends the program inside GDK, without a hook).
void on_display_lost(std::function<void()> before_exit);

} // namespace zv::gtk
