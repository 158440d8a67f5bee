#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zv {

// The pid doubles as the id of the process group the child leads.
struct ChildProcess::Native {
  pid_t pid = -1;
  bool reaped = false;
  int exit_code = -1;
};

namespace {

// Looks at the exit without reaping, so the pid stays reserved for a later kill.
std::optional<bool> peek_exit(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::nullopt;
  }
  return info.si_pid == pid;
}

// Whether any process but the leader belongs to the group; read from /proc,
// where field 5 of a process's stat line is its group.
bool group_has_others(pid_t group) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) {
    return true;
  }
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == group) {
      continue;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stat(std::fopen(path, "re"),
                                                               &std::fclose);
    char line[512];
    if (!stat || std::fgets(line, sizeof line, stat.get()) == nullptr) {
      continue;
    }
    // The name in parentheses may hold blanks; the fields after it do not.
    const char* after_name = std::strrchr(line, ')');
    char state = 0;
    long parent = 0;
    long member_of = 0;
    if (after_name != nullptr &&
        std::sscanf(after_name + 1, " %c %ld %ld", &state, &parent, &member_of) == 3 &&
        member_of == group) {
      return true;
    }
  }
  return false;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& [key, value] : request.env) {
      overridden = overridden || key == name;
    }
    if (!overridden) {
      result.emplace_back(text);
    }
  }
  for (const auto& [key, value] : request.env) {
    result.push_back(key + "=" + value);
  }
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

constexpr int HELD_DESCRIPTOR = 3;

// posix_spawn objects released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void redirect(posix_spawn_file_actions_t* actions, const FileHandle* from, int to) {
  if (from != nullptr && from->valid()) {
    posix_spawn_file_actions_adddup2(actions, from->native(), to);
  } else {
    posix_spawn_file_actions_addopen(actions, to, "/dev/null", O_WRONLY, 0);
  }
}

} // namespace

namespace {

// Releasing an exited child reaps it; a running one is left alone.
void release(const ChildProcess::Native* native) {
  if (native && !native->reaped && peek_exit(native->pid).value_or(false)) {
    ::waitpid(native->pid, nullptr, WNOHANG);
  }
}

} // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

// A handle moved over is released like a destroyed one; containers that drop
// elements (erase, remove) move the rest over them.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release(native_.get());
    native_ = std::move(other.native_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release(native_.get());
}

bool ChildProcess::await_exit(std::chrono::milliseconds limit) const {
  if (native_->reaped) {
    return true;
  }
  // A pidfd turns readable the moment the process exits. Where the kernel
  // has none, the exit is looked at every few milliseconds instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, native_->pid, 0));
  if (pidfd >= 0) {
    pollfd watched{pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ready = 0;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (ready >= 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pidfd);
    if (ready != 0) {
      return true;
    }
    return peek_exit(native_->pid).value_or(true);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto exited = peek_exit(native_->pid);
    if (exited.value_or(true)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

long ChildProcess::id() const {
  return native_->pid;
}

std::optional<bool> ChildProcess::has_exited() const {
  if (native_->reaped) {
    return true;
  }
  return peek_exit(native_->pid);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!native_->reaped) {
    int status = 0;
    const pid_t done = ::waitpid(native_->pid, &status, WNOHANG);
    if (done == native_->pid) {
      native_->reaped = true;
      native_->exit_code = exit_code_of(status);
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return native_->exit_code;
}

bool ChildProcess::end_tree() {
  if (native_->reaped) {
    return false;
  }
  return ::kill(-native_->pid, SIGKILL) == 0;
}

bool ChildProcess::ask_to_stop() {
  if (native_->reaped) {
    return false;
  }
  return ::kill(-native_->pid, SIGTERM) == 0;
}

bool ChildProcess::tree_gone() const {
  // Until the leader is reaped the group id stays reserved, so no stranger
  // can have joined it.
  return has_exited().value_or(false) && (native_->reaped || !group_has_others(native_->pid));
}

bool ChildProcess::terminate() {
  if (native_->reaped) {
    return true;
  }
  return ::kill(native_->pid, SIGKILL) == 0 || errno == ESRCH;
}

Result<ChildProcess> spawn_process(const SpawnRequest& request) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  redirect(&setup.actions, request.out, 1);
  redirect(&setup.actions, request.err, 2);
  // Copied to 3 from a number above the ones the child is given: a copy
  // onto itself would keep its close-on-exec mark, and one at 0-2 (a shell
  // started with those closed) would be replaced before it is copied.
  FileHandle held_copy;
  if (request.held != nullptr && request.held->valid()) {
    held_copy = FileHandle(::fcntl(request.held->native(), F_DUPFD_CLOEXEC, HELD_DESCRIPTOR + 1));
    if (!held_copy.valid()) {
      return Error{os_error_text(errno)};
    }
    posix_spawn_file_actions_adddup2(&setup.actions, held_copy.native(), HELD_DESCRIPTOR);
  }
  if (!request.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.folder.c_str());
  }
  // A group of its own lets the whole tree be ended with one signal; default
  // signal dispositions keep the shell's own handlers out of the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &no_mask);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts{request.program.string()};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = child_environment(request);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  const int failure = ::posix_spawn(&pid, request.program.c_str(), &setup.actions,
                                    &setup.attributes, argv.data(), envp.data());
  if (failure != 0) {
    return Error{os_error_text(failure)};
  }
  auto native = std::make_unique<ChildProcess::Native>();
  native->pid = pid;
  return ChildProcess(std::move(native));
}

std::optional<std::filesystem::path> program_file() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

} // namespace zv
