#pragma once
// The watchdog thread's body: probes a live engine every poll interval,
// restarts it after a run of misses, and gives up when it keeps stopping.
// Returns once the shell is quitting.

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv {

using RestartHistory = std::deque<std::chrono::steady_clock::time_point>;

// Forgets restarts whose age in whole seconds has reached the window, then
// says whether another restart is allowed.
bool may_restart(RestartHistory& history, std::chrono::steady_clock::time_point now,
                 const Tuning& tuning);

// The give-up message. It names the bridge log where the workspace keeps it;
// a workspace the user cannot write keeps it elsewhere, and then the message
// gives that file's full path.
std::string keeps_stopping_message(const std::optional<std::filesystem::path>& workspace);

void watchdog(Toolkit& app, const ShellRef& shell);

} // namespace zv
