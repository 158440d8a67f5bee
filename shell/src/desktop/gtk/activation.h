#pragma once
// Bringing the window forward where the desktop guards against windows that
// take the focus uninvited: the window is presented with the token the
// launcher or tray host gave for the user's request, or else with the time
// of the event that asked, or else (a request that came over the bus, with
// no event) with the display's time of the request. UI thread only.

#include <gtk/gtk.h>
#include <string>

namespace zv::gtk {

// Kept for the next presentation of a window; a later one replaces it.
void note_activation_token(std::string token);

void present_window(GtkWindow* window);

} // namespace zv::gtk
