#pragma once
// Bringing the engine up. start_engine runs on a worker thread, refuses to run
// twice at once, and reports every outcome as a status; it never throws.

#include "app/toolkit.h"
#include "engine/install.h"

namespace zv {

void start_engine(Toolkit& app, const ShellRef& shell);

// Whether an engine already answers where the window would look for it; the
// first thing a start asks. Also safe to ask before the window exists, so
// that its first page can be the engine's instead of the splash page.
bool engine_already_answering(Shell& shell);

} // namespace zv
