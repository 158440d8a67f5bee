#pragma once
// Losing the display (the X server, or the Wayland compositor): GDK would
// end the program at once. Kept apart from the core's headers, which Xlib's
// macros would clash with.

#include <functional>

namespace zv::gtk {

// From now on a lost display runs `before_exit` on the main thread, then
// ends the program with a failure status. On Wayland the loss is known by
// the message GDK logs just before it ends the program.
void on_display_lost(std::function<void()> before_exit);

} // namespace zv::gtk
