#include "support/desktop_session.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// nobody and nogroup, for the compositor.
constexpr uid_t NOBODY = 65534;

// The helpers end with the test process even when it is killed (a time-out
// of the test runner), instead of outliving it.
SpawnRequest tied_to_this_process(const std::string& program, std::vector<std::string> args) {
  SpawnRequest request;
  request.program = "/usr/bin/setpriv";
  request.args = {"--pdeathsig", "KILL", "--", program};
  request.args.insert(request.args.end(), args.begin(), args.end());
  return request;
}

// Its output goes to `output`; its errors too when asked, else to the test's.
ChildProcess spawn_writing_to(const std::filesystem::path& output, SpawnRequest request,
                              bool with_errors = false) {
  auto file = open_for_append(output);
  if (!file) {
    throw std::runtime_error(file.error().description);
  }
  request.out = &*file;
  if (with_errors) {
    request.err = &*file;
  }
  auto process = spawn_process(request);
  if (!process) {
    throw std::runtime_error("cannot start what writes to " + output.string() + ": " +
                             process.error().description);
  }
  return std::move(*process);
}

// The first line the process writes, once it is complete.
std::string first_line(const std::filesystem::path& output) {
  std::string line;
  eventually(
      [&] {
        const std::string text = read_file(output);
        const auto end = text.find('\n');
        line = end == std::string::npos ? "" : text.substr(0, end);
        return !line.empty();
      },
      20s);
  if (line.empty()) {
    throw std::runtime_error("no answer in " + output.string());
  }
  return line;
}

} // namespace

DesktopSession::DesktopSession(SessionKind kind) : kind_(kind) {
  config_ = dir_ / "config";
  // The bus's socket in the session's own folder: the session's configuration puts it in /tmp,
  // where a bus ended with the test (SIGKILL) leaves it behind for good.
  bus_ = spawn_writing_to(
      dir_ / "bus",
      tied_to_this_process("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                                    "--address=unix:dir=" + dir_.path().string()}));
  env_ = {{"DBUS_SESSION_BUS_ADDRESS", first_line(dir_ / "bus")},
          {"XDG_CONFIG_HOME", config_.string()},
          {"NO_AT_BRIDGE", "1"}};
  if (kind == SessionKind::wayland) {
    start_wayland();
  } else {
    // The session's own, as a login gives one: what programs keep there for
    // the session (locks, sockets) goes with it.
    const auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env_.emplace_back("XDG_RUNTIME_DIR", runtime.string());
    start_x11(kind == SessionKind::x11_with_tray);
  }
}

void DesktopSession::start_x11(bool with_tray) {
  if (const auto given = env_value("ZV_TEST_DISPLAY")) {
    display_ = *given;
  } else {
    // Without -noreset the server resets whenever its last client leaves, and
    // refuses whoever connects meanwhile: the tray, started while the check
    // for the window manager came and went, then never ran.
    xvfb_ = spawn_writing_to(
        dir_ / "display",
        tied_to_this_process("/usr/bin/Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0",
                                               "1600x1000x24", "-nolisten", "tcp"}));
    display_ = first_line(dir_ / "display");
    display_.insert(0, 1, ':');
  }
  // A window manager for maximising and closing, a tray for the icon.
  SpawnRequest helper = tied_to_this_process("/usr/bin/openbox", {"--sm-disable"});
  helper.env = {{"DISPLAY", display_}};
  window_manager_ = spawn_writing_to(dir_ / "window-manager.log", helper, true);
  if (with_tray) {
    helper = tied_to_this_process(
        "/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                            "64", "--height", "32", "--SetDockType", "true", "--expand", "false"});
    helper.env = {{"DISPLAY", display_}};
    tray_ = spawn_writing_to(dir_ / "tray.log", helper, true);
  }
  env_.emplace_back("DISPLAY", display_);
  env_.emplace_back("GDK_BACKEND", "x11");
  // A window mapped before the window manager has taken the screen is
  // adopted later, on a busy machine seconds later: until then requests to
  // maximise or close it go nowhere.
  // Cases that need it fail on their own checks; this says why.
  if (!eventually(
          [&] {
            return run("xprop -root _NET_SUPPORTING_WM_CHECK").find('#') != std::string::npos;
          },
          20s)) {
    std::fprintf(stderr, "test session: the window manager has not taken the screen: %s\n",
                 read_file(dir_ / "window-manager.log").c_str());
  }
}

void DesktopSession::start_wayland() {
  // The compositor's runtime folder must be its own. sway refuses to run as
  // root, so root's tests run it as nobody; root reaches its sockets anyway.
  const bool as_root = ::geteuid() == 0;
  const auto runtime = dir_ / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  write_file(runtime / "sway.conf", "xwayland disable\n"
                                    "output HEADLESS-1 resolution 1600x1000\n"
                                    "default_border none\n"
                                    "default_floating_border none\n"
                                    "for_window [app_id=\".*\"] floating enable\n");
  if (as_root && (::chown(runtime.c_str(), NOBODY, NOBODY) != 0 ||
                  ::chown((runtime / "sway.conf").c_str(), NOBODY, NOBODY) != 0)) {
    throw std::runtime_error("cannot hand " + runtime.string() + " to nobody");
  }
  SpawnRequest compositor =
      tied_to_this_process("/usr/bin/sway", {"-c", (runtime / "sway.conf").string()});
  if (as_root) {
    compositor.args.insert(compositor.args.begin(),
                           {"--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  }
  compositor.env = {{"XDG_RUNTIME_DIR", runtime.string()},
                    {"WLR_BACKENDS", "headless"},
                    {"WLR_LIBINPUT_NO_DEVICES", "1"},
                    {"WLR_RENDERER", "pixman"},
                    {"PATH", "/usr/bin:/bin"}};
  auto started = spawn_process(compositor);
  if (!started) {
    throw std::runtime_error("sway: " + started.error().description);
  }
  window_manager_ = std::move(*started);
  std::string socket;
  std::string ipc;
  eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("wayland-") && !name.ends_with(".lock")) {
            socket = name;
          } else if (name.starts_with("sway-ipc.")) {
            ipc = entry.path().string();
          }
        }
        return !socket.empty() && !ipc.empty();
      },
      20s);
  if (socket.empty() || ipc.empty()) {
    throw std::runtime_error("sway did not start");
  }
  display_ = socket;
  env_.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  env_.emplace_back("WAYLAND_DISPLAY", socket);
  env_.emplace_back("SWAYSOCK", ipc);
  env_.emplace_back("GDK_BACKEND", "wayland");
}

DesktopSession::~DesktopSession() {
  for (auto* process : {&tray_, &window_manager_, &bus_, &xvfb_}) {
    if (*process) {
      (*process)->end_tree();
      (*process)->wait(5s);
    }
  }
}

std::string DesktopSession::tray_report() const {
  if (!tray_) {
    return "this session has no XEmbed tray";
  }
  const bool ended = tray_->has_exited().value_or(true);
  return std::string(ended ? "the XEmbed tray has ended" : "the XEmbed tray is running") +
         "; its output:\n" + read_file(dir_ / "tray.log");
}

bool DesktopSession::end_display() {
  auto& server = kind_ == SessionKind::wayland ? window_manager_ : xvfb_;
  if (!server) {
    return false;
  }
  // Asked first, so that it takes its lock file and socket away with it.
  server->ask_to_stop();
  if (!server->wait(5s)) {
    server->end_tree();
    server->wait(5s);
  }
  server.reset();
  return true;
}

std::string DesktopSession::run(const std::string& command) const {
  std::string line = "env";
  for (const auto& [name, value] : env_) {
    line += " " + name + "='" + value + "'";
  }
  line += " sh -c '" + command + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      output.append(buffer.data(), got);
    }
    ::pclose(pipe);
  }
  return output;
}

} // namespace zv::test
