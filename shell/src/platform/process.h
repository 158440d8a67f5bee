#pragma once
// Child processes. A ChildProcess owns a started process without owning its
// life: dropping the handle releases it and the process keeps running. The
// engine's process is never reaped before its tree has been ended, so its id
// cannot be reused under a kill.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "util/result.h"

namespace zv {

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path folder;
  // Set on top of the shell's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output and error; absent means the null device. Standard input
  // is always the null device.
  const FileHandle* out = nullptr;
  const FileHandle* err = nullptr;
  // POSIX only: a handle the child keeps open as its descriptor 3, so that a
  // lock on it (try_lock) lasts as long as the child, whatever becomes of
  // the shell.
  const FileHandle* held = nullptr;
  // Windows only: when set, the whole command line (UTF-8), used as written
  // instead of quoting program and args, for programs such as cmd that read
  // their command line by rules of their own.
  std::string command_line;
};

class ChildProcess {
public:
  struct Native;
  explicit ChildProcess(std::unique_ptr<Native> native);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  long id() const;
  // Non-blocking; nullopt when the question itself failed.
  std::optional<bool> has_exited() const;
  // Waits up to `limit` and returns as soon as the process exits, without
  // reaping it. True once it has exited; a process whose state cannot be
  // had counts as exited.
  bool await_exit(std::chrono::milliseconds limit) const;
  // Waits up to `limit` for the exit; returns the exit code, or nullopt when
  // the process is still running or its status cannot be had.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Notes what the process has started so far, so that end_tree still ends
  // it once the process itself has left. Windows holds the tree in a job
  // and needs no note.
  void remember_tree();
  // Ends the process and everything it started. True when that succeeded.
  bool end_tree();
  // Asks the process and everything it started to stop, so that it can tidy
  // up first. False where the platform has no such request for it.
  bool ask_to_stop();
  // True once the process has exited and nothing it started is left.
  bool tree_gone() const;
  // Ends the process alone. A process that has already ended counts as done.
  bool terminate();

private:
  std::unique_ptr<Native> native_;
};

// Starts a process in a group of its own, without a console window.
Result<ChildProcess> spawn_process(const SpawnRequest& request);

// The running program's own file, when it can be determined.
std::optional<std::filesystem::path> program_file();

// The raw value of an environment variable, when set.
std::optional<std::string> env_value(const std::string& name);

} // namespace zv
