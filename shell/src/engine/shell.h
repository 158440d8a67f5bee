#pragma once
// The shell's mutable run-time state, behind one mutex. Hold the lock only for
// short field updates: never across a probe, a sleep, file work, a process
// wait or a window call.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tuning.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace zv {

// The two searches a start runs; the machine's own unless a test sets them.
struct Searches {
  std::function<std::optional<std::filesystem::path>()> workspace;
  std::function<std::optional<std::filesystem::path>()> node;
};
Searches machine_searches();

// The library install while it runs: a child of the shell like the engine,
// ended with the shell; `engine_folder` is where it builds node_modules.
struct RunningInstall {
  ChildProcess process;
  std::filesystem::path engine_folder;
};

struct Shell {
  explicit Shell(Tuning tuning = {}, Searches searches = machine_searches())
      : tuning(tuning), searches(std::move(searches)) {}

  // Fixed at creation, read without the lock.
  const Tuning tuning;
  const Searches searches;

  std::mutex mutex;
  std::optional<ChildProcess> child;
  // Engines that are no longer `child`, replaced by a newer launch or found
  // exited: left as they are, but kept unreaped so that whatever is left of
  // their trees can still be ended, with the current one, at exit.
  std::vector<ChildProcess> retired;
  // Engines a worker took out of the record (`child`, or `retired` ones whose
  // trees it ends) and is not done with yet; `ended` is told when it is. The
  // stop waits for them: the process would otherwise end the worker half-way
  // and leave the engine, or what an exited one started, running.
  unsigned ending = 0;
  std::condition_variable ended;
  // The engine port at [::1], held from the first start on, and let go while
  // our own engine starts (loopback_guard.h).
  std::optional<Ipv6LoopbackHold> ipv6_loopback;
  bool ipv6_loopback_lent = false;
  // An engine of ours whose start ran out of time while it still ran; the
  // next start waits for it once more (see start_engine).
  std::optional<long> slow_engine;
  std::optional<RunningInstall> install;
  std::string stage;
  std::string message;
  bool launched = false;
  bool starting = false;
  bool quitting = false;
};

using ShellRef = std::shared_ptr<Shell>;

struct Status {
  std::string stage;
  std::string message;
};

// The stages and the fixed messages the user is shown.
namespace stage {
constexpr std::string_view STARTING = "starting";
constexpr std::string_view RESTARTING = "restarting";
constexpr std::string_view OK = "ok";
constexpr std::string_view ERROR = "error";
constexpr std::string_view MISSING = "missing";
constexpr std::string_view NONODE = "nonode";
} // namespace stage

constexpr std::string_view MSG_STARTING = "Starting Zorvane\u2026";
constexpr std::string_view MSG_FIRST_START =
    "First start: installing the engine\u2019s libraries (needs internet, about a minute)\u2026";
constexpr std::string_view MSG_MISSING =
    "Zorvane Workspace isn't installed on this computer yet. Install it, then press Try again.";
constexpr std::string_view MSG_NONODE =
    "Zorvane needs Node.js 18 or newer. Install it, then press Try again.";
constexpr std::string_view MSG_INSTALL_FAILED =
    "Couldn't install the engine's libraries. Check the internet connection and press Try again.";
constexpr std::string_view MSG_START_FAILED = "Couldn't start Zorvane: ";
constexpr std::string_view MSG_NOT_STARTED = "Zorvane didn't start.";
constexpr std::string_view MSG_LOOPBACK_TAKEN =
    "Zorvane didn't start: another program is using its port on this computer (4395 at [::1]). "
    "Close that program, then press Try again.";
constexpr std::string_view MSG_RESTARTING = "Zorvane stopped \u2014 starting it again\u2026";
constexpr std::string_view MSG_KEEPS_STOPPING =
    "Zorvane keeps stopping. Press Try again, or see .zorvane/bridge.log in the Zorvane folder.";

// Live stages keep the watchdog probing; every other stage pins the status.
bool is_live_stage(std::string_view stage);

// A copy of the status, taken under the lock.
Status read_status(Shell& shell);

} // namespace zv
