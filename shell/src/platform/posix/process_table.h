#pragma once
// The system's table of processes, read from /proc: who started whom and
// which group each belongs to. A process that left its parent's group (a
// session of its own, as Node's `detached` children and daemons take) is
// out of reach of a signal to that group, so ending a tree follows parent
// links too, as the Windows tree kill does.

#include <sys/types.h>

#include <optional>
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
};

// The ids of the processes running now; nullopt when /proc cannot be read.
std::optional<std::vector<pid_t>> process_ids();

// One process's entry; nullopt once it is gone (zombies still have one).
std::optional<ProcessEntry> read_process(pid_t pid);

// Whether the process the entry names still runs.
bool still_runs(const ProcessEntry& entry);

// Every process in the group `leader` leads and every process below it, below
// one of them, or below one `found_before` that still runs, through the
// parent links, at the moment of the call. A leader that has exited leads to
// nothing: its children went to another parent as it left, but those in its
// group, and those found before, are still found.
std::vector<ProcessEntry> descendants_of_group(pid_t leader,
                                               const std::vector<ProcessEntry>& found_before);

// Whether a process other than the leader belongs to the group.
bool group_has_others(pid_t group);

// Signals the process the entry names, and not one that took its pid later.
// False when it is gone or the signal was refused.
bool signal_same_process(const ProcessEntry& entry, int signal);

} // namespace zv::posix
