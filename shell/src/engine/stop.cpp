#include "engine/stop.h"

#include <thread>

#include "engine/loopback.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// A process that has exited, or whose state cannot be had, is released.
bool gone(ChildProcess& process) {
  return process.has_exited().value_or(true);
}

} // namespace

void on_run_event(Toolkit& app, RunEvent event) {
  if (event == RunEvent::exit) {
    stop_engine(app);
  }
}

void stop_engine(Toolkit& app) {
  const ShellRef shell = app.shell();
  if (!shell) {
    return;
  }
  const Tuning& tuning = shell->tuning;
  bool launched = false;
  std::optional<ChildProcess> engine;
  {
    std::lock_guard lock(shell->mutex);
    shell->quitting = true;
    launched = shell->launched;
    engine.swap(shell->child);
  }
  if (!launched) {
    return;
  }
  const bool acknowledged = request_quit(tuning);
  const auto deadline = Clock::now() + tuning.stop_deadline;
  if (acknowledged) {
    while (Clock::now() < deadline && probe_engine(tuning)) {
      std::this_thread::sleep_for(tuning.stop_probe_pace);
    }
  }
  if (!engine || gone(*engine)) {
    return;
  }
  if (acknowledged) {
    std::this_thread::sleep_for(tuning.stop_exit_pause);
  }
  if (gone(*engine)) {
    return;
  }
  // End the whole tree first; the process alone when that is refused. The
  // final wait is bounded so that a process stuck in the kernel cannot hold
  // the exit for ever.
  if (!engine->end_tree()) {
    engine->terminate();
  }
  engine->wait(tuning.stop_final_wait);
}

} // namespace zv
