#pragma once
// The program's WebKit, set up once before the first view: whether there is
// a GPU to composite on, and the switches it sets for WebKit and GTK.

#include <vector>

#include <webkit2/webkit2.h>

namespace zv::gtk {

// Whether the machine has a GPU the page could be composited on, as found
// at the first call.
bool has_gpu_render_node();

// Without a GPU, the switches that keep GTK and WebKit from opening GL in
// the program only to find there is none: GTK looks at GL when it starts,
// WebKit when it makes its context and when it launches the page's process.
// Each is read once, so they are held from before the toolkit starts until
// the window's first page has launched that process, and leave the
// environment again before the program starts anything of its own. A
// switch the user set is left as it is.
class NoGpuSwitches {
public:
  explicit NoGpuSwitches(bool gpu);
  ~NoGpuSwitches();
  NoGpuSwitches(const NoGpuSwitches&) = delete;
  NoGpuSwitches& operator=(const NoGpuSwitches&) = delete;

private:
  std::vector<const char*> set_;
};

// Without a GPU: the page painted on the CPU, with no white frame before the
// first page or after a page's process ended, and no black where the page
// has not painted the view at its size yet (a window made larger while the
// page's stylesheets are on their way).
void paint_on_the_cpu(WebKitWebView* view);

// Makes WebKit's default context with the program's memory switch in place.
// WebKit reads it when the context is made; it then leaves the environment
// again, so that the engine and the browser opened for links do not inherit
// it. A user who set it keeps their own.
WebKitWebContext* make_web_context();

// Keeps the pages' lasting cookies across runs, in the folder where WebKit
// keeps their other storage (localStorage, IndexedDB): the user's data
// folder, then the program's name. The folder is kept to the user alone
// (0700), the cookie file too (0600; SQLite gives its journals the same
// mode). Session cookies still end with the program. Call on the UI thread
// once the program has its name and before the first page; where the file
// cannot be had, cookies stay in memory as before and stderr says why.
// Once per context; later calls do nothing.
void keep_cookies(WebKitWebContext* context);

} // namespace zv::gtk
