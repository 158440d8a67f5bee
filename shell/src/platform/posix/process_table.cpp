#include "platform/posix/process_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file.h"

namespace zv::posix {
namespace {

// Calls `visit` with each process's entry; stops early when it returns
// false. False when the table cannot be read at all.
template <typename Visit> bool each_process(Visit visit) {
  const auto ids = process_ids();
  if (!ids) {
    return false;
  }
  for (const pid_t pid : *ids) {
    if (const auto entry = read_process(pid); entry && !visit(*entry)) {
      break;
    }
  }
  return true;
}

} // namespace

std::optional<std::vector<pid_t>> process_ids() {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) {
    return std::nullopt;
  }
  std::vector<pid_t> ids;
  while (const dirent* item = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (*end == '\0' && pid > 0) {
      ids.push_back(static_cast<pid_t>(pid));
    }
  }
  return ids;
}

std::optional<ProcessEntry> read_process(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stat(std::fopen(path, "re"), &std::fclose);
  char line[1024];
  if (!stat || std::fgets(line, sizeof line, stat.get()) == nullptr) {
    return std::nullopt;
  }
  // The name in parentheses may hold blanks and parentheses; the fields
  // after its last ")" do not. The start time is the 22nd field.
  const char* after_name = std::strrchr(line, ')');
  char state = 0;
  long parent = 0;
  long group = 0;
  unsigned long long started = 0;
  if (after_name == nullptr ||
      std::sscanf(
          after_name + 1,
          " %c %ld %ld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
          &state, &parent, &group, &started) != 4) {
    return std::nullopt;
  }
  return ProcessEntry{pid, static_cast<pid_t>(parent), static_cast<pid_t>(group), started,
                      state == 'Z' || state == 'X'};
}

bool still_runs(const ProcessEntry& entry) {
  const auto now = read_process(entry.pid);
  return now && now->started == entry.started && !now->zombie;
}

std::vector<ProcessEntry> descendants_of_group(pid_t leader,
                                               const std::vector<ProcessEntry>& found_before) {
  std::vector<ProcessEntry> table;
  each_process([&](const ProcessEntry& entry) {
    table.push_back(entry);
    return true;
  });
  // Breadth first from the leader, the group's other members and what was
  // found before and still runs, each round taking the children of the
  // round before. The table is read over time, not in one instant, so a pid
  // reused meanwhile could close a loop: each process is taken once.
  std::vector<ProcessEntry> found;
  std::vector<pid_t> parents{leader};
  for (const ProcessEntry& entry : table) {
    const bool earlier = std::ranges::any_of(found_before, [&](const ProcessEntry& before) {
      return before.pid == entry.pid && before.started == entry.started;
    });
    if ((entry.group == leader || earlier) && entry.pid != leader) {
      found.push_back(entry);
      parents.push_back(entry.pid);
    }
  }
  while (!parents.empty()) {
    std::vector<pid_t> next;
    for (const ProcessEntry& entry : table) {
      const bool below = std::ranges::find(parents, entry.parent) != parents.end();
      const bool seen = entry.pid == leader || std::ranges::any_of(found, [&](const auto& other) {
                          return other.pid == entry.pid;
                        });
      if (below && !seen) {
        found.push_back(entry);
        next.push_back(entry.pid);
      }
    }
    parents = std::move(next);
  }
  return found;
}

bool group_has_others(pid_t group) {
  bool others = false;
  const bool read = each_process([&](const ProcessEntry& entry) {
    others = entry.group == group && entry.pid != group;
    return !others;
  });
  // Unknown counts as not yet gone.
  return others || !read;
}

bool signal_same_process(const ProcessEntry& entry, int signal) {
  // A pidfd holds on to the process it was opened for; the start time read
  // after opening it tells whether that is still the one noted.
  const FileHandle pidfd(static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0)));
  const auto now = read_process(entry.pid);
  if (!now || now->started != entry.started) {
    return false;
  }
  if (pidfd.valid()) {
    return ::syscall(SYS_pidfd_send_signal, pidfd.native(), signal, nullptr, 0) == 0;
  }
  return ::kill(entry.pid, signal) == 0;
}

} // namespace zv::posix
