#include "engine/stop.h"

#include <thread>

#include "engine/install.h"
#include "engine/loopback.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// A process that has exited, or whose state cannot be had, counts as gone.
bool gone(ChildProcess& process) {
  return process.has_exited().value_or(true);
}

// An install still running at quit: asked first so that npm can tidy up,
// then ended with its tree; what it built is removed. One that succeeded a
// moment before the quit, before its worker looked, keeps what it built.
void end_install(std::optional<RunningInstall>& install, const Tuning& tuning) {
  if (!install) {
    return;
  }
  if (install->process.has_exited().value_or(false)) {
    settle_exited_install(*install);
    return;
  }
  end_process_tree_politely(install->process, tuning);
  discard_unfinished_install(install->engine_folder);
}

// The probe pace, cut short when our engine exits meanwhile.
void pause_unless_exit(std::optional<ChildProcess>& engine, std::chrono::milliseconds limit) {
  if (engine) {
    engine->await_exit(limit);
  } else {
    std::this_thread::sleep_for(limit);
  }
}

} // namespace

void end_process_tree(ChildProcess& process, std::chrono::milliseconds limit) {
  if (!process.end_tree() && !gone(process)) {
    process.terminate();
  }
  process.wait(limit);
}

void end_process_tree_politely(ChildProcess& process, const Tuning& tuning) {
  if (!gone(process) && process.ask_to_stop()) {
    process.await_exit(tuning.polite_grace);
  }
  // Even when the process left, what it started may still run.
  end_process_tree(process, tuning.stop_final_wait);
}

void end_engine_politely(ChildProcess& engine, const Tuning& tuning) {
  // What it started is noted before it is asked: once it leaves, its
  // children no longer lead back to it.
  engine.remember_tree();
  if (!gone(engine) && request_quit(tuning)) {
    engine.await_exit(tuning.polite_grace);
  }
  end_process_tree_politely(engine, tuning);
}

void end_taken_engine(Shell& shell, ChildProcess& engine) {
  end_engine_politely(engine, shell.tuning);
  done_with_taken_engines(shell, 1);
}

std::vector<ChildProcess> take_exited_engines(Shell& shell) {
  std::vector<ChildProcess> exited;
  std::lock_guard lock(shell.mutex);
  if (shell.child && shell.child->has_exited().value_or(false)) {
    shell.retired.push_back(std::move(*shell.child));
    shell.child.reset();
  }
  std::erase_if(shell.retired, [&](ChildProcess& older) {
    if (!older.has_exited().value_or(false)) {
      return false;
    }
    exited.push_back(std::move(older));
    return true;
  });
  shell.ending += static_cast<unsigned>(exited.size());
  return exited;
}

void done_with_taken_engines(Shell& shell, std::size_t count) {
  if (count == 0) {
    return;
  }
  {
    std::lock_guard lock(shell.mutex);
    shell.ending -= static_cast<unsigned>(count);
  }
  shell.ended.notify_all();
}

void stop_engine(Shell& shell) {
  const Tuning& tuning = shell.tuning;
  bool launched = false;
  std::optional<ChildProcess> engine;
  std::vector<ChildProcess> retired;
  std::optional<RunningInstall> install;
  {
    std::lock_guard lock(shell.mutex);
    shell.quitting = true;
    launched = shell.launched;
    engine.swap(shell.child);
    retired.swap(shell.retired);
    install.swap(shell.install);
  }
  end_install(install, tuning);
  if (!launched) {
    return;
  }
  if (engine) {
    engine->remember_tree();
  }
  const bool acknowledged = request_quit(tuning);
  const auto deadline = Clock::now() + tuning.stop_deadline;
  if (acknowledged) {
    // Our own engine is a child: its exit is seen the moment it happens,
    // not at the next probe.
    while (Clock::now() < deadline && !(engine && gone(*engine)) && probe_engine(tuning)) {
      pause_unless_exit(engine, tuning.stop_probe_pace);
    }
    if (engine) {
      engine->await_exit(tuning.stop_exit_pause);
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
  // An engine a worker is ending goes before the shell does, within the
  // bound of that ending.
  const auto ending_bound = quit_bound(tuning) + 2 * tuning.polite_grace + tuning.stop_final_wait;
  std::unique_lock lock(shell.mutex);
  shell.ended.wait_for(lock, ending_bound, [&] { return shell.ending == 0; });
}

} // namespace zv
