#include "engine/stop.h"

#include <thread>

#include "engine/loopback.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// A process that has exited, or whose state cannot be had, counts as gone.
bool gone(ChildProcess& process) {
  return process.has_exited().value_or(true);
}

} // namespace

void end_process_tree(ChildProcess& process, std::chrono::milliseconds limit) {
  if (!process.end_tree() && !gone(process)) {
    process.terminate();
  }
  process.wait(limit);
}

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
  std::vector<ChildProcess> retired;
  {
    std::lock_guard lock(shell->mutex);
    shell->quitting = true;
    launched = shell->launched;
    engine.swap(shell->child);
    retired.swap(shell->retired);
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
    if (engine && !gone(*engine)) {
      std::this_thread::sleep_for(tuning.stop_exit_pause);
    }
  }
  // Trees are ended even when the engine left by itself: what it started may
  // still run. Until an engine is reaped its id cannot be reused, so the tree
  // is still its own.
  for (ChildProcess& older : retired) {
    end_process_tree(older, tuning.stop_final_wait);
  }
  if (engine) {
    end_process_tree(*engine, tuning.stop_final_wait);
  }
}

} // namespace zv
