#include "engine/launch.h"

#include <thread>

#include "app/main_window.h"
#include "engine/bridge_log.h"
#include "engine/locations.h"
#include "engine/loopback.h"
#include "engine/status.h"
#include "engine/stop.h"
#ifdef _WIN32
#include "platform/win32/npm_command.h"
#endif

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

std::vector<std::pair<std::string, std::string>>
child_environment(const std::filesystem::path& node) {
  std::vector<std::pair<std::string, std::string>> env{{"ZORVANE_DESKTOP", "1"}};
  if (auto path = node_search_path(node)) {
    env.emplace_back("PATH", *path);
  }
  return env;
}

std::string with_tail(std::string_view text, const std::filesystem::path& workspace) {
  return std::string(text) + "\n\n" + log_tail(workspace);
}

struct Launched {
  std::optional<ChildProcess> process;
  std::optional<Error> failure;
};

Launched launch(const std::filesystem::path& workspace, const std::filesystem::path& node,
                std::uint16_t port) {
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
  request.args = {(workspace / "bridge.js").string(), "--port", std::to_string(port)};
  request.folder = workspace;
  request.env = child_environment(node);
  request.out = &*log;
  request.err = &*log_copy;
  auto spawned = spawn_process(request);
  if (!spawned) {
    return {std::nullopt, spawned.error()};
  }
  return {std::move(*spawned), std::nullopt};
}

enum class Readiness { ready, not_ready, quitting };

// Asks about the engine stored in the record; the exit handler may have taken
// it to end it, which means the shell is quitting.
std::optional<bool> engine_exited(Shell& shell, long engine_id) {
  std::lock_guard lock(shell.mutex);
  if (shell.quitting || !shell.child || shell.child->id() != engine_id) {
    return std::nullopt;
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

// The window asks for the engine as "localhost", which a web view may try at
// [::1] before 127.0.0.1, where the probe looks. Holding the engine port at
// [::1] leaves the window nowhere to go but 127.0.0.1; when another program
// already has it there, the window must not be shown what it serves. A
// machine without IPv6 has nothing to hold.
bool hold_ipv6_loopback(Shell& shell) {
  {
    std::lock_guard lock(shell.mutex);
    if (shell.ipv6_loopback) {
      return true;
    }
  }
  std::optional<Ipv6LoopbackHold> hold;
  const auto outcome = Ipv6LoopbackHold::try_hold(shell.tuning.port, hold);
  std::lock_guard lock(shell.mutex);
  shell.ipv6_loopback = std::move(hold);
  return outcome != Ipv6LoopbackHold::Outcome::taken;
}

} // namespace

const std::vector<std::string>& npm_ci_arguments() {
  static const std::vector<std::string> arguments{"ci", "--omit=dev", "--no-audit", "--no-fund"};
  return arguments;
}

bool needs_install(const std::filesystem::path& engine_folder) {
  std::error_code error;
  return is_regular_file_at(engine_folder / "package.json") &&
         !std::filesystem::is_directory(engine_folder / "node_modules", error);
}

std::optional<std::filesystem::path> find_on_search_path(const std::string& name,
                                                         const std::string& search_path) {
  for (const auto& entry : split_search_path(search_path, NATIVE_STYLE)) {
    if (is_absolute_path(entry, NATIVE_STYLE) &&
        is_regular_file_at(std::filesystem::path(entry) / name)) {
      return std::filesystem::path(entry) / name;
    }
  }
  return std::nullopt;
}

bool install_libraries(const std::filesystem::path& workspace, const std::filesystem::path& node,
                       const Tuning& tuning) {
  const auto engine_folder = workspace / "engine";
  if (!needs_install(engine_folder)) {
    return true;
  }
  auto log = open_bridge_log(workspace);
  if (!log) {
    return false;
  }
  auto log_copy = log->duplicate();
  if (!log_copy) {
    return false;
  }
  const auto env = child_environment(node);
#ifdef _WIN32
  auto npm_request = win32::npm_request(node, npm_ci_arguments());
  if (!npm_request) {
    return false;
  }
  SpawnRequest request = std::move(*npm_request);
#else
  // npm beside the Node.js that was found, else the one the child's PATH finds.
  auto npm = node.parent_path() / "npm";
  if (!is_regular_file_at(npm)) {
    const auto path = node_search_path(node).value_or(env_value("PATH").value_or(""));
    auto found = find_on_search_path("npm", path);
    if (!found) {
      return false;
    }
    npm = *found;
  }
  SpawnRequest request;
  request.program = npm;
  request.args = npm_ci_arguments();
#endif
  request.folder = engine_folder;
  request.env = env;
  request.out = &*log;
  request.err = &*log_copy;
  auto install = spawn_process(request);
  if (!install) {
    return false;
  }
  // A stalled install would hold `starting` for ever; after the limit it
  // counts as failed and its whole tree is ended.
  auto code = install->wait(tuning.install_timeout);
  if (!code) {
    end_process_tree(*install, tuning.stop_final_wait);
    return false;
  }
  return *code == 0;
}

void start_engine(Toolkit& app, const ShellRef& shell_ref) {
  Shell& shell = *shell_ref;
  if (!enter_start(shell)) {
    return;
  }
  StartingGuard guard(shell);
  const Tuning& tuning = shell.tuning;

  set_status(app, shell, stage::STARTING, MSG_STARTING);
  if (!hold_ipv6_loopback(shell)) {
    set_status(app, shell, stage::ERROR, MSG_LOOPBACK_TAKEN);
    return;
  }
  if (probe_engine(tuning)) {
    show_engine_page(app);
    return;
  }
  const auto workspace = shell.searches.workspace();
  if (!workspace) {
    set_status(app, shell, stage::MISSING, MSG_MISSING);
    return;
  }
  const auto node = shell.searches.node();
  if (!node) {
    set_status(app, shell, stage::NONODE, MSG_NONODE);
    return;
  }
  if (needs_install(*workspace / "engine")) {
    set_status(app, shell, stage::STARTING, MSG_FIRST_START);
    if (!install_libraries(*workspace, *node, tuning)) {
      set_status(app, shell, stage::ERROR, with_tail(MSG_INSTALL_FAILED, *workspace));
      return;
    }
    set_status(app, shell, stage::STARTING, MSG_STARTING);
  }

  auto launched = launch(*workspace, *node, tuning.port);
  if (!launched.process) {
    set_status(app, shell, stage::ERROR,
               std::string(MSG_START_FAILED) + launched.failure->description);
    return;
  }
  // Stored before the wait, not after it, so that quitting during a slow
  // first answer still finds the engine and ends it.
  const long engine_id = launched.process->id();
  {
    std::lock_guard lock(shell.mutex);
    shell.launched = true;
    if (shell.child) {
      shell.retired.push_back(std::move(*shell.child));
    }
    shell.child = std::move(launched.process);
  }
  const Readiness readiness = wait_until_ready(shell, engine_id);
  if (readiness == Readiness::quitting) {
    return;
  }
  if (readiness == Readiness::ready) {
    show_engine_page(app);
  } else {
    set_status(app, shell, stage::ERROR, with_tail(MSG_NOT_STARTED, *workspace));
  }
}

} // namespace zv
