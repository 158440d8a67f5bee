#pragma once
// The notification-area icon and its menu. Built once; stays until the
// process ends. Clicks and choices reach the core on the UI thread.

#include <gtk/gtk.h>

#include "app/toolkit.h"
#include "util/result.h"

namespace zv::gtk {

// `image` may be null: the icon is then made without one.
Result<bool> create_tray(Toolkit& toolkit, GdkPixbuf* image);

} // namespace zv::gtk
