#pragma once
// The program's WebKit, set up once before the first view: whether there is
// a GPU to composite on, and the one WebKit switch it sets.

#include <webkit2/webkit2.h>

namespace zv::gtk {

// Whether the machine has a GPU the page could be composited on.
bool has_gpu_render_node();

// Makes WebKit's default context with the program's switch in place. WebKit
// reads it when the context is made; it then leaves the environment again,
// so that the engine and the browser opened for links do not inherit it. A
// user who set it keeps their own.
WebKitWebContext* make_web_context();

} // namespace zv::gtk
