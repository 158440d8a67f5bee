#pragma once
// Stopping the engine when the application exits. Runs on the UI thread,
// never fails and shows nothing; an engine this shell did not launch is left
// running.

#include "platform/toolkit.h"

namespace zv {

enum class RunEvent { exit_requested, exit, other };

// Reacts to the Exit event only.
void on_run_event(Toolkit& app, RunEvent event);

void stop_engine(Toolkit& app);

} // namespace zv
