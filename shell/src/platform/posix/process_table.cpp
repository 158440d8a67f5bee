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
  const char* before_name = std::strchr(line, '(');
  const char* after_name = std::strrchr(line, ')');
  char state = 0;
  long parent = 0;
  long group = 0;
  unsigned long long started = 0;
  if (before_name == nullptr || after_name == nullptr || after_name < before_name ||
      std::sscanf(
          after_name + 1,
          " %c %ld %ld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
          &state, &parent, &group, &started) != 4) {
    return std::nullopt;
  }
  return ProcessEntry{
      pid,     static_cast<pid_t>(parent),   static_cast<pid_t>(group),
      started, state == 'Z' || state == 'X', std::string(before_name + 1, after_name)};
}

std::optional<std::string> environment_value(pid_t pid, std::string_view variable) {
  // A process's environment is rarely past a few kilobytes; a bound keeps a
  // hostile one from costing more than a look.
  constexpr std::size_t ENVIRONMENT_LIMIT = 1 << 20;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/environ", static_cast<long>(pid));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "re"), &std::fclose);
  if (!file) {
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  while (text.size() < ENVIRONMENT_LIMIT) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0) {
      break;
    }
    text.append(chunk, got);
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    const std::string_view entry(text.data() + at, end - at);
    if (entry.size() > variable.size() && entry.starts_with(variable) &&
        entry[variable.size()] == '=') {
      return std::string(entry.substr(variable.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool still_runs(const ProcessEntry& entry) {
  const auto now = read_process(entry.pid);
  return now && now->started == entry.started && !now->zombie;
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
