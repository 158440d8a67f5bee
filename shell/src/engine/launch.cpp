#include "engine/launch.h"

#include <thread>
#include <utility>

#include "app/main_window.h"
#include "engine/bridge_log.h"
#include "engine/install.h"
#include "engine/locations.h"
#include "engine/loopback.h"
#include "engine/loopback_guard.h"
#include "engine/status.h"
#include "engine/stop.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// Clears `starting` on every way out of a run that set it.
class StartingGuard {
public:
  explicit StartingGuard(Shell& shell) : shell_(shell) {}
  StartingGuard(const StartingGuard&) = delete;
  StartingGuard& operator=(const StartingGuard&) = delete;
  ~StartingGuard() {
    std::lock_guard lock(shell_.mutex);
    shell_.starting = false;
  }

private:
  Shell& shell_;
};

bool enter_start(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  if (shell.starting || shell.quitting) {
    return false;
  }
  shell.starting = true;
  return true;
}

std::string with_tail(std::string_view text, const std::filesystem::path& workspace) {
  return std::string(text) + "\n\n" + log_tail(workspace);
}

struct Launched {
  std::optional<long> engine_id;
  std::optional<Error> failure;
};

// Spawned and stored under the lock: a stop that has begun finds either no
// engine, because none is launched any more, or this one in `child`.
// Stored before the readiness wait, not after it, so that quitting during a
// slow first answer still finds the engine and ends it.
Launched launch(Shell& shell, const std::filesystem::path& workspace,
                const std::filesystem::path& node) {
  auto log = open_bridge_log(workspace);
  if (!log) {
    return {std::nullopt, log.error()};
  }
  auto log_copy = log->duplicate();
  if (!log_copy) {
    return {std::nullopt, log_copy.error()};
  }
  SpawnRequest request;
  request.program = node;
  request.args = {(workspace / "bridge.js").string(), "--port", std::to_string(shell.tuning.port)};
  request.folder = workspace;
  request.env = child_environment(node);
  request.out = &*log;
  request.err = &*log_copy;
  std::lock_guard lock(shell.mutex);
  if (shell.quitting) {
    return {};
  }
  auto spawned = spawn_process(request);
  if (!spawned) {
    return {std::nullopt, spawned.error()};
  }
  shell.launched = true;
  if (shell.child) {
    shell.retired.push_back(std::move(*shell.child));
  }
  const long engine_id = spawned->id();
  shell.child = std::move(*spawned);
  return {engine_id, std::nullopt};
}

bool quitting(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  return shell.quitting;
}

// Before a new engine can listen, what earlier engines of ours left on the
// port goes: exited engines' trees (a worker they started may still hold
// it), and our current engine when it runs, no longer answers and still
// holds the port. An engine that merely has not answered yet and holds
// nothing is left running, as before; its tree ends with the shell.
void clear_the_way(Shell& shell) {
  std::vector<ChildProcess> exited = take_exited_engines(shell);
  for (ChildProcess& older : exited) {
    end_process_tree(older, shell.tuning.stop_final_wait);
  }
  done_with_taken_engines(shell, exited.size());
  if (!port_taken(shell.tuning)) {
    return;
  }
  std::optional<ChildProcess> holding;
  {
    std::lock_guard lock(shell.mutex);
    if (shell.child) {
      holding.swap(shell.child);
      ++shell.ending;
    }
  }
  if (holding) {
    end_taken_engine(shell, *holding);
  }
}

enum class Readiness { ready, not_ready, quitting };

// Asks about the engine stored in the record; nullopt once the shell is
// quitting. The watchdog, which keeps polling during a start, takes an exited
// engine out of the record to reap it; an engine no longer there has exited
// (or is being ended), and its failure is still this start's to tell.
std::optional<bool> engine_exited(Shell& shell, long engine_id) {
  std::lock_guard lock(shell.mutex);
  if (shell.quitting) {
    return std::nullopt;
  }
  if (!shell.child || shell.child->id() != engine_id) {
    return true;
  }
  return shell.child->has_exited().value_or(false);
}

Readiness wait_until_ready(Shell& shell, long engine_id) {
  const Tuning& tuning = shell.tuning;
  const auto deadline = Clock::now() + tuning.ready_timeout;
  while (Clock::now() < deadline) {
    if (probe_engine(tuning)) {
      return Readiness::ready;
    }
    const auto exited = engine_exited(shell, engine_id);
    if (!exited) {
      return Readiness::quitting;
    }
    if (*exited) {
      std::this_thread::sleep_for(tuning.exit_grace);
      return probe_engine(tuning) ? Readiness::ready : Readiness::not_ready;
    }
    std::this_thread::sleep_for(tuning.ready_pace);
  }
  return Readiness::not_ready;
}

// Whether the engine launched most recently still runs.
bool our_engine_runs(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  return shell.child && !shell.child->has_exited().value_or(true);
}

// The engine page is shown only when what the window finds at [::1] is the
// engine too (loopback_guard.h).
void show_engine_if_ours(Toolkit& app, Shell& shell) {
  {
    // An engine that answered is no longer one still coming up.
    std::lock_guard lock(shell.mutex);
    shell.slow_engine.reset();
  }
  if (!ipv6_loopback_ours(shell)) {
    set_status(app, shell, stage::ERROR, MSG_LOOPBACK_TAKEN);
    return;
  }
  show_engine_page(app, shell.tuning.port);
}

// An engine of ours that ran past the wait without answering may only be
// slow (a first start that migrates data, say): the next start waits for it
// once more instead of ending it for a second one. One that still does not
// answer then is ended by the start after, as any engine of ours that holds
// the port without answering.
void note_unready_engine(Shell& shell, long engine_id) {
  std::lock_guard lock(shell.mutex);
  if (shell.child && shell.child->id() == engine_id && !shell.child->has_exited().value_or(true)) {
    shell.slow_engine = engine_id;
  }
}

std::optional<long> take_slow_engine(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  const auto slow = std::exchange(shell.slow_engine, std::nullopt);
  if (slow && shell.child && shell.child->id() == *slow &&
      !shell.child->has_exited().value_or(true)) {
    return slow;
  }
  return std::nullopt;
}

void tell_readiness(Toolkit& app, Shell& shell, Readiness readiness, long engine_id,
                    bool first_wait, const std::filesystem::path& workspace) {
  if (readiness == Readiness::ready) {
    show_engine_if_ours(app, shell);
    return;
  }
  if (first_wait) {
    note_unready_engine(shell, engine_id);
  }
  set_status(app, shell, stage::ERROR, with_tail(MSG_NOT_STARTED, workspace));
}

struct Found {
  std::filesystem::path workspace;
  std::filesystem::path node;
};

// The workspace and Node.js, with the engine's libraries installed where
// they are not yet; none when the start ends here, its status told.
std::optional<Found> find_and_install(Toolkit& app, Shell& shell) {
  const auto found_workspace = shell.searches.workspace();
  if (!found_workspace) {
    set_status(app, shell, stage::MISSING, MSG_MISSING);
    return std::nullopt;
  }
  const auto found_node = shell.searches.node();
  if (!found_node) {
    set_status(app, shell, stage::NONODE, MSG_NONODE);
    return std::nullopt;
  }
  // Found from ZORVANE_HOME or HOME as set, which may be relative.
  Found found{from_working_folder(*found_workspace), from_working_folder(*found_node)};
  if (needs_install(found.workspace / "engine")) {
    set_status(app, shell, stage::STARTING, MSG_FIRST_START);
    if (!install_libraries(found.workspace, found.node, shell)) {
      if (!quitting(shell)) {
        set_status(app, shell, stage::ERROR, with_tail(MSG_INSTALL_FAILED, found.workspace));
      }
      return std::nullopt;
    }
    set_status(app, shell, stage::STARTING, MSG_STARTING);
  }
  return found;
}

} // namespace

bool engine_already_answering(Shell& shell) {
  return ipv6_loopback_ours(shell) && probe_engine(shell.tuning);
}

void start_engine(Toolkit& app, const ShellRef& shell_ref) {
  Shell& shell = *shell_ref;
  if (!enter_start(shell)) {
    return;
  }
  StartingGuard guard(shell);
  const Tuning& tuning = shell.tuning;

  set_status(app, shell, stage::STARTING, MSG_STARTING);
  // While an engine of ours runs, [::1] may be its own, answering or not yet:
  // judged once it answers.
  if (!our_engine_runs(shell) && !ipv6_loopback_ours(shell)) {
    set_status(app, shell, stage::ERROR, MSG_LOOPBACK_TAKEN);
    return;
  }
  if (probe_engine(tuning)) {
    show_engine_if_ours(app, shell);
    return;
  }
  const auto found = find_and_install(app, shell);
  if (!found) {
    return;
  }
  const auto& [workspace, node] = *found;

  if (const auto slow = take_slow_engine(shell)) {
    const Readiness readiness = wait_until_ready(shell, *slow);
    if (readiness != Readiness::quitting) {
      tell_readiness(app, shell, readiness, *slow, false, workspace);
    }
    return;
  }

  clear_the_way(shell);
  long engine_id = -1;
  Readiness readiness = Readiness::not_ready;
  {
    const LentIpv6Loopback lent(shell);
    const Launched launched = launch(shell, workspace, node);
    if (launched.failure) {
      set_status(app, shell, stage::ERROR,
                 std::string(MSG_START_FAILED) + launched.failure->description);
      return;
    }
    if (!launched.engine_id) {
      return;
    }
    engine_id = *launched.engine_id;
    readiness = wait_until_ready(shell, engine_id);
  }
  if (readiness != Readiness::quitting) {
    tell_readiness(app, shell, readiness, engine_id, true, workspace);
  }
}

} // namespace zv
