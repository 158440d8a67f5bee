#pragma once
// The page bridge over WebKit's script messages with reply: `shellBridge` in
// every top-level document, and the native side that answers it. UI thread.

#include <functional>
#include <optional>
#include <webkit2/webkit2.h>

#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv::gtk {

// `top_level_page` gives the window's committed top-level document, the one
// page commands are answered for.
void install_bridge(WebKitUserContentManager* content, Toolkit& toolkit, ShellRef shell,
                    std::function<std::optional<Url>()> top_level_page);

} // namespace zv::gtk
