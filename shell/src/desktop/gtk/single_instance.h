#pragma once
// One instance per desktop session. The first launch owns the application's
// name on the session bus; a later launch hands over to it (its window comes
// forward) and ends. A quit leaves the bus before the engine is stopped, so
// that a launch during the seconds of a slow stop becomes the instance itself
// instead of handing over to a program on its way out; and each instance
// holds the session's instance lock for its whole life, which a new one waits
// for, so that it starts afresh once the quitting one has gone instead of
// showing the engine that is being stopped.

#include <chrono>
#include <gtk/gtk.h>
#include <string>

#include "util/result.h"

namespace zv::gtk {

// Main thread, before the loop runs. Returns the application once this
// process is the one instance and the one before it has ended, or
// `previous_quit` (that one's longest quit) has passed. A launch handed over
// to the running instance ends the process here, with status 0.
Result<GtkApplication*> become_the_instance(const std::string& id,
                                            std::chrono::milliseconds previous_quit);

// UI thread, when a quit begins; again later does nothing. Launches from now
// on no longer reach this instance, and those waiting for its answer get
// their answer at once: it has gone.
void leave_the_session_bus(GApplication* app);

} // namespace zv::gtk
