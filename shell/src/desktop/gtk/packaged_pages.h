#pragma once
// Serves the packaged pages under the program's own scheme.

#include <string_view>
#include <webkit2/webkit2.h>

#include "identity/pages.h"

namespace zv::gtk {

// Once per web context; later calls do nothing.
void register_packaged_scheme(WebKitWebContext* context);

} // namespace zv::gtk
