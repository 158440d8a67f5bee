#pragma once
// The page's own process ending by itself: the window loads the page again,
// and when it keeps ending, shows a message with Try again in the page's
// place instead of starting it over and over.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zv::gtk {

// UI thread, once, with the view already in the window.
void watch_page_process(GtkWindow* window, WebKitWebView* view);

// UI thread, before the shell loads another page in the view (the engine
// started or restarted): a new page is another try, so a view that was left
// comes back for it, and its process's next ends are reloaded again.
void new_page_try(WebKitWebView* view);

} // namespace zv::gtk
