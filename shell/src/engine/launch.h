#pragma once
// Bringing the engine up. start_engine runs on a worker thread, refuses to run
// twice at once, and reports every outcome as a status; it never throws.

#include "app/toolkit.h"
#include "engine/install.h"

namespace zv {

void start_engine(Toolkit& app, const ShellRef& shell);

} // namespace zv
