#pragma once
// The window's answers to the pages' permission requests (WebKit's
// permission-request): the rule and the remembered answers are the core's
// (page/permissions.h); here a request becomes a question in a small dialog
// of the window, and a notification the page shows goes to the desktop's
// notification service through WebKit, its click bringing the window
// forward. UI thread only.

#include <cstdint>
#include <filesystem>

#include <webkit2/webkit2.h>

#include "app/toolkit.h"

namespace zv::gtk {

// Answers `view`'s requests with answers remembered in `file`; the engine
// listens at `port`. A file that
// cannot be read is left alone: stderr says why, and answers last until the
// program ends.
void answer_permission_requests(WebKitWebView* view, GtkWindow* window, Toolkit& toolkit,
                                const std::filesystem::path& file, std::uint16_t port);

} // namespace zv::gtk
