#pragma once
// The program's WebKit, set up once before the first view: whether there is
// a GPU to composite on, and which of WebKit's own switches it sets.

#include <webkit2/webkit2.h>

namespace zv::gtk {

// Whether the machine has a GPU the page could be composited on.
bool has_gpu_render_node();

// Makes WebKit's default context with the program's switches in place. The
// switches are read when the context is made and then leave the environment
// again, so that the engine and the browser opened for links do not inherit
// them. A switch the user set is left as the user set it.
WebKitWebContext* make_web_context();

} // namespace zv::gtk
