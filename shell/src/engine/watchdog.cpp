#include "engine/watchdog.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "app/main_window.h"
#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "engine/loopback.h"
#include "engine/status.h"
#include "engine/stop.h"
#include "util/utf8.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

enum class Poll { quit, skip, probe };

// The locked part of a poll: stand down, stay out of a start, forget an
// exited engine, and decide whether the stage is worth a probe.
Poll begin_poll(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  if (shell.quitting) {
    return Poll::quit;
  }
  if (shell.starting) {
    return Poll::skip;
  }
  if (shell.child && shell.child->has_exited().value_or(false)) {
    shell.retired.push_back(std::move(*shell.child));
    shell.child.reset();
  }
  return is_live_stage(shell.stage) ? Poll::probe : Poll::skip;
}

// An engine of ours that stopped answering still holds the port, so a new
// one could not listen there; and once its handle is replaced nothing would
// end it. Asked to quit, then ended with everything it started, before the
// restart.
void end_unanswering_engine(Shell& shell) {
  std::optional<ChildProcess> engine;
  {
    std::lock_guard lock(shell.mutex);
    if (shell.child && !shell.child->has_exited().value_or(true)) {
      engine.swap(shell.child);
      ++shell.ending;
    }
  }
  if (!engine) {
    return;
  }
  end_taken_engine(shell, *engine);
}

// Retired engines whose trees are gone are released, which reaps them, so a
// shell that runs for days collects no zombies. The look at their trees is
// made outside the lock; should the stop begin meanwhile, the ones still
// held here are ended here.
void reap_retired(Shell& shell) {
  std::vector<ChildProcess> exited = take_exited_engines(shell);
  const std::size_t taken = exited.size();
  std::erase_if(exited, [](const ChildProcess& older) { return older.tree_gone(); });
  bool put_back = false;
  {
    std::lock_guard lock(shell.mutex);
    if (!shell.quitting) {
      std::ranges::move(exited, std::back_inserter(shell.retired));
      put_back = true;
    }
  }
  if (!put_back) {
    for (ChildProcess& older : exited) {
      end_process_tree(older, shell.tuning.stop_final_wait);
    }
  }
  done_with_taken_engines(shell, taken);
}

void mark_ok(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  shell.slow_engine.reset();
  if (shell.stage != stage::OK) {
    shell.stage = stage::OK;
    shell.message.clear();
  }
}

} // namespace

bool may_restart(RestartHistory& history, Clock::time_point now, const Tuning& tuning) {
  std::erase_if(history, [&](Clock::time_point when) {
    return std::chrono::floor<std::chrono::seconds>(now - when) >= tuning.restart_window;
  });
  return history.size() < tuning.restart_limit;
}

std::string keeps_stopping_message(const std::optional<std::filesystem::path>& workspace) {
  if (!workspace || bridge_log_folder(*workspace) == *workspace / ".zorvane") {
    return std::string(MSG_KEEPS_STOPPING);
  }
  return "Zorvane keeps stopping. Press Try again, or see " +
         path_utf8(bridge_log_path(*workspace)) + ".";
}

void watchdog(Toolkit& app, const ShellRef& shell_ref) {
  Shell& shell = *shell_ref;
  const Tuning& tuning = shell.tuning;
  unsigned misses = 0;
  RestartHistory history;
  for (;;) {
    std::this_thread::sleep_for(tuning.poll_interval);
    const Poll poll = begin_poll(shell);
    if (poll == Poll::quit) {
      return;
    }
    reap_retired(shell);
    if (poll == Poll::skip) {
      continue;
    }
    if (probe_engine(tuning)) {
      mark_ok(shell);
      misses = 0;
      continue;
    }
    if (misses + 1 < tuning.miss_limit) {
      ++misses;
      continue;
    }
    misses = 0;
    if (!may_restart(history, Clock::now(), tuning)) {
      leave_engine_page(app);
      set_status(app, shell, stage::ERROR, keeps_stopping_message(shell.searches.workspace()));
      continue;
    }
    history.push_back(Clock::now());
    leave_engine_page(app);
    end_unanswering_engine(shell);
    std::this_thread::sleep_for(tuning.restart_pause);
    set_status(app, shell, stage::RESTARTING, MSG_RESTARTING);
    start_engine(app, shell_ref);
  }
}

} // namespace zv
