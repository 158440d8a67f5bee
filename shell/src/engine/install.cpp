#include "engine/install.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "engine/bridge_log.h"
#include "engine/locations.h"
#include "engine/stop.h"
#include "util/utf8.h"
#ifdef _WIN32
#include "platform/win32/npm_command.h"
#endif

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
constexpr const char* NPM_PROGRAM = "npm.cmd";
#else
constexpr const char* NPM_PROGRAM = "npm";
#endif

// npm beside the Node.js that was found, else the one the child's PATH finds;
// always an absolute path, never left to a search in the engine folder.
std::optional<std::filesystem::path> find_npm(const std::filesystem::path& node) {
  const auto beside = node.parent_path() / NPM_PROGRAM;
  if (is_regular_file_at(beside)) {
    return beside;
  }
  const auto path = node_search_path(node).value_or(env_value("PATH").value_or(""));
  return find_on_search_path(NPM_PROGRAM, path);
}

std::optional<SpawnRequest> npm_ci_request(const std::filesystem::path& npm) {
#ifdef _WIN32
  return win32::npm_request(npm, npm_ci_arguments());
#else
  SpawnRequest request;
  request.program = npm;
  request.args = npm_ci_arguments();
  return request;
#endif
}

// The reason goes where the failure message looks: the log's tail.
void log_missing_npm(const FileHandle& log, const std::filesystem::path& node) {
  write_all(log, std::string(NPM_PROGRAM) + " was not found beside " + node.string() +
                     " or on PATH. Install npm, then press Try again.\n");
}

// A workspace the system installed read-only, or a full disk: npm's own
// words for it would point at the network.
void log_unwritable_folder(const FileHandle& log, const std::filesystem::path& folder,
                           const std::string& reason) {
  write_all(log, "Cannot write in " + folder.string() + ": " + reason +
                     ". Install the libraries there as a user who can (npm ci --omit=dev), "
                     "then press Try again.\n");
}

// An install that outlived an earlier shell (killed or crashed during it)
// still holds the marker's lock through its npm; a second npm in the same
// folder would tear down what the first is building. It is waited for,
// within the install's own limit.
bool wait_for_earlier_install(Shell& shell, const FileHandle& marker, const FileHandle& log) {
  const auto deadline = Clock::now() + shell.tuning.install_timeout;
  bool told = false;
  while (!try_lock(marker)) {
    if (!told) {
      write_all(log, "An earlier install is still running in this folder; waiting for it to "
                     "end.\n");
      told = true;
    }
    {
      std::lock_guard lock(shell.mutex);
      if (shell.quitting) {
        return false;
      }
    }
    if (Clock::now() >= deadline) {
      write_all(log, "The earlier install did not end. End npm, then press Try again.\n");
      return false;
    }
    std::this_thread::sleep_for(shell.tuning.ready_pace);
  }
  return true;
}

// The lock file npm ci installs from: a shrinkwrap file before the lock.
constexpr const char* LOCK_FILES[] = {"npm-shrinkwrap.json", "package-lock.json"};
constexpr std::uintmax_t LOCK_FILE_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t MISSING_NAMED = 3;

// npm may report success for an install that is not complete: a write that
// fails while a package is unpacked (a full disk) is only a warning to it
// ("npm WARN tar TAR_ENTRY_ERROR ENOSPC", npm/cli#3526). The reason goes
// where the failure message looks: the log's tail.
bool complete(const std::filesystem::path& engine_folder) {
  const auto missing = missing_packages(engine_folder);
  if (missing.empty()) {
    return true;
  }
  std::string named;
  for (std::size_t i = 0; i < missing.size() && i < MISSING_NAMED; ++i) {
    named += (i == 0 ? "" : ", ") + missing[i];
  }
  if (missing.size() > MISSING_NAMED) {
    named += " and " + std::to_string(missing.size() - MISSING_NAMED) + " more";
  }
  note_in_bridge_log(engine_folder.parent_path(),
                     "npm reported success, but the install is not complete (missing: " + named +
                         "). A full disk can do this. The libraries were removed; free some "
                         "space, then press Try again.\n");
  return false;
}

enum class Outcome { done, failed, taken };

// Waits for the install in the record. The stop may take it to end it; then
// the answer is `taken` and the stop has done the rest.
Outcome wait_for_install(Shell& shell) {
  const auto deadline = Clock::now() + shell.tuning.install_timeout;
  for (;;) {
    std::optional<RunningInstall> finished;
    {
      std::lock_guard lock(shell.mutex);
      if (!shell.install) {
        return Outcome::taken;
      }
      if (shell.install->process.has_exited().value_or(false) || Clock::now() >= deadline) {
        finished.swap(shell.install);
      }
    }
    if (finished) {
      if (finished->process.has_exited().value_or(false)) {
        return settle_exited_install(*finished) ? Outcome::done : Outcome::failed;
      }
      // A stalled install would hold `starting` for ever: after the limit it
      // counts as failed.
      end_process_tree_politely(finished->process, shell.tuning);
      discard_unfinished_install(finished->engine_folder);
      return Outcome::failed;
    }
    std::this_thread::sleep_for(shell.tuning.ready_pace);
  }
}

} // namespace

const std::vector<std::string>& npm_ci_arguments() {
  static const std::vector<std::string> arguments{"ci", "--omit=dev", "--no-audit", "--no-fund"};
  return arguments;
}

bool needs_install(const std::filesystem::path& engine_folder) {
  std::error_code error;
  return is_regular_file_at(engine_folder / "package.json") &&
         (!std::filesystem::is_directory(engine_folder / "node_modules", error) ||
          std::filesystem::exists(engine_folder / INSTALL_MARKER, error));
}

std::vector<std::string> missing_packages(const std::filesystem::path& engine_folder) {
  std::optional<std::string> text;
  for (const char* name : LOCK_FILES) {
    if ((text = read_regular_file(engine_folder / name, LOCK_FILE_LIMIT))) {
      break;
    }
  }
  const auto lock = nlohmann::json::parse(text.value_or(""), nullptr, false);
  const auto packages = lock.is_object() ? lock.find("packages") : lock.end();
  std::vector<std::string> missing;
  if (packages == lock.end() || !packages->is_object()) {
    return missing;
  }
  const auto flag = [](const nlohmann::json& entry, const char* name) {
    const auto found = entry.find(name);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
  };
  for (const auto& [path, entry] : packages->items()) {
    // "--omit=dev" leaves out what only development or an optional feature
    // needs ("devOptional": either), and optional packages may fail to
    // install on this platform by design.
    if (!path.starts_with("node_modules/") || !entry.is_object() || flag(entry, "dev") ||
        flag(entry, "optional") || flag(entry, "devOptional")) {
      continue;
    }
    if (!is_regular_file_at(engine_folder / utf8_path(path) / "package.json")) {
      missing.push_back(path);
    }
  }
  return missing;
}

bool settle_exited_install(RunningInstall& install) {
  // Whatever npm left running ends before the reap frees its group.
  install.process.end_tree();
  const bool succeeded = install.process.wait({}) == 0 && complete(install.engine_folder);
  if (succeeded) {
    std::error_code ignored;
    std::filesystem::remove(install.engine_folder / INSTALL_MARKER, ignored);
  } else {
    discard_unfinished_install(install.engine_folder);
  }
  return succeeded;
}

void discard_unfinished_install(const std::filesystem::path& engine_folder) {
  std::error_code error;
  std::filesystem::remove_all(engine_folder / "node_modules", error);
  if (!error) {
    std::filesystem::remove(engine_folder / INSTALL_MARKER, error);
  }
}

std::optional<std::filesystem::path> find_on_search_path(const std::string& name,
                                                         const std::string& search_path) {
  for (const auto& entry : split_search_path(search_path, NATIVE_STYLE)) {
    if (is_absolute_path(entry, NATIVE_STYLE) && is_regular_file_at(utf8_path(entry) / name)) {
      return utf8_path(entry) / name;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>>
child_environment(const std::filesystem::path& node) {
  std::vector<std::pair<std::string, std::string>> env{{"ZORVANE_DESKTOP", "1"}};
  if (auto path = node_search_path(node)) {
    env.emplace_back("PATH", *path);
  }
  return env;
}

bool install_libraries(const std::filesystem::path& workspace, const std::filesystem::path& node,
                       const Tuning& tuning) {
  Shell alone(tuning);
  return install_libraries(workspace, node, alone);
}

bool install_libraries(const std::filesystem::path& workspace, const std::filesystem::path& node,
                       Shell& shell) {
  const auto engine_folder = workspace / "engine";
  if (!needs_install(engine_folder)) {
    return true;
  }
  auto log = open_bridge_log(workspace, LogRun::install);
  if (!log) {
    return false;
  }
  auto log_copy = log->duplicate();
  if (!log_copy) {
    return false;
  }
  const auto npm = find_npm(node);
  if (!npm) {
    log_missing_npm(*log, node);
    return false;
  }
  auto request = npm_ci_request(*npm);
  if (!request) {
    return false;
  }
  request->folder = engine_folder;
  request->env = child_environment(node);
  request->out = &*log;
  request->err = &*log_copy;
  // Stands until the install succeeds; its lock, handed to npm too, lasts as
  // long as npm does. Where the folder cannot be written npm could not
  // write either; a marker that alone cannot be opened is done without.
  auto marker = open_for_append(engine_folder / INSTALL_MARKER);
  if (!marker && !can_write_in(engine_folder)) {
    log_unwritable_folder(*log, engine_folder, marker.error().description);
    return false;
  }
  if (marker) {
    if (!wait_for_earlier_install(shell, *marker, *log)) {
      return false;
    }
    request->held = &*marker;
  }
  {
    // Spawned under the lock, so that a stop that has begun finds either no
    // install or this one.
    std::lock_guard lock(shell.mutex);
    if (shell.quitting) {
      return false;
    }
    auto install = spawn_process(*request);
    if (!install) {
      return false;
    }
    shell.install = RunningInstall{std::move(*install), engine_folder};
  }
  return wait_for_install(shell) == Outcome::done;
}

} // namespace zv
