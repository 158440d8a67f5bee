#pragma once
// The system's table of processes, read from /proc: who started whom and
// which group each belongs to. A process that left its parent's group (a
// session of its own, as Node's `detached` children and daemons take) is
// out of reach of a signal to that group, so ending a tree follows parent
// links too, as the Windows tree kill does.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::posix {

struct ProcessEntry {
  pid_t pid = -1;
  pid_t parent = -1;
  pid_t group = -1;
  // Clock ticks since boot; with the pid, it names one process for good, so
  // a pid the system has handed to a newcomer is not mistaken for it.
  unsigned long long started = 0;
  // Exited, and only waiting to be reaped by its parent.
  bool zombie = false;
  // The command's name as the kernel keeps it (at most 15 bytes).
  std::string name;
};

// The ids of the processes running now; nullopt when /proc cannot be read.
std::optional<std::vector<pid_t>> process_ids();

// One process's entry; nullopt once it is gone (zombies still have one).
std::optional<ProcessEntry> read_process(pid_t pid);

// The value the process's environment held for `variable` when its program
// started; nullopt when unset or unreadable (another user's process).
std::optional<std::string> environment_value(pid_t pid, std::string_view variable);

// Whether the process the entry names still runs.
bool still_runs(const ProcessEntry& entry);

// Signals the process the entry names, and not one that took its pid later.
// False when it is gone or the signal was refused.
bool signal_same_process(const ProcessEntry& entry, int signal);

} // namespace zv::posix
