#pragma once
// Stores a status and pushes it into the splash page, when that is the
// window's committed page. Any thread; the caller
// must not hold the Shell lock. Never fails: without a window or a page hook
// the status is only stored, and the page fetches it when it loads.

#include <string_view>

#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv {

void set_status(Toolkit& app, Shell& shell, std::string_view stage, std::string_view message);

// The script that hands a status to the splash page's hook.
std::string status_script(std::string_view stage, std::string_view message);

} // namespace zv
