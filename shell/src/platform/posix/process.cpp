#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/posix/process_tree.h"

extern char** environ;

namespace zv {

// The pid doubles as the id of the process group the child leads.
struct ChildProcess::Native {
  pid_t pid = -1;
  bool reaped = false;
  int exit_code = -1;
  // The mark in the environment of everything the process starts.
  std::string mark;
  // What its tree held at the looks so far; once the process has left, its
  // children no longer lead back to it.
  std::vector<posix::ProcessEntry> noted;

  posix::TreeMark tree_mark() const { return {mark, false}; }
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

void ChildProcess::remember_tree() {
  if (!native_->reaped) {
    posix::note_tree(native_->pid, native_->tree_mark(), native_->noted);
  }
}

bool ChildProcess::end_tree() {
  if (native_->reaped) {
    return false;
  }
  return posix::end_whole_tree(native_->pid, native_->tree_mark(), native_->noted);
}

bool ChildProcess::ask_to_stop() {
  if (native_->reaped) {
    return false;
  }
  bool shared = false;
  posix::note_tree(native_->pid, native_->tree_mark(), native_->noted, &shared);
  // Asked once each: a second request may read as "leave now". What the
  // tree handed to the desktop shares the group, which is then asked one
  // member at a time.
  for (const posix::ProcessEntry& member : native_->noted) {
    if (shared || member.group != native_->pid) {
      posix::signal_same_process(member, SIGTERM);
    }
  }
  return ::kill(shared ? native_->pid : -native_->pid, SIGTERM) == 0;
}

bool ChildProcess::tree_gone() const {
  if (!has_exited().value_or(false)) {
    return false;
  }
  // Until the leader is reaped the group id stays reserved, so no stranger
  // can have joined it; a member of it counts until reaped. Once reaped, its
  // id may be another's: only the mark and the noted lead on.
  const pid_t leader = native_->reaped ? -1 : native_->pid;
  const auto look = posix::look_at_tree(leader, native_->tree_mark(), native_->noted);
  return std::ranges::none_of(look.members, [&](const posix::ProcessEntry& member) {
    return !member.zombie || member.group == leader;
  });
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

  // Everything the child starts inherits the mark, so its tree is known
  // even where parent links no longer lead to it.
  SpawnRequest marked = request;
  const std::string mark = posix::new_tree_mark();
  marked.env.emplace_back(posix::TREE_MARK_VARIABLE, mark);

  std::vector<std::string> argv_texts{request.program.string()};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = child_environment(marked);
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
  native->mark = mark;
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
