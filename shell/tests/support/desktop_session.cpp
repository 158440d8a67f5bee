#include "support/desktop_session.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// The helpers end with the test process even when it is killed (a time-out
// of the test runner), instead of outliving it.
SpawnRequest tied_to_this_process(const std::string& program, std::vector<std::string> args) {
  SpawnRequest request;
  request.program = "/usr/bin/setpriv";
  request.args = {"--pdeathsig", "KILL", "--", program};
  request.args.insert(request.args.end(), args.begin(), args.end());
  return request;
}

ChildProcess spawn_writing_to(const std::filesystem::path& output, const std::string& program,
                              std::vector<std::string> args) {
  auto file = open_for_append(output);
  if (!file) {
    throw std::runtime_error(file.error().description);
  }
  SpawnRequest request = tied_to_this_process(program, std::move(args));
  request.out = &*file;
  auto process = spawn_process(request);
  if (!process) {
    throw std::runtime_error(program + ": " + process.error().description);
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

DesktopSession::DesktopSession() {
  config_ = dir_ / "config";
  if (const auto given = env_value("ZV_TEST_DISPLAY")) {
    display_ = *given;
  } else {
    xvfb_ =
        spawn_writing_to(dir_ / "display", "/usr/bin/Xvfb",
                         {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    display_ = ":" + first_line(dir_ / "display");
  }
  // A window manager for maximising and closing, a tray for the icon.
  SpawnRequest helper = tied_to_this_process("/usr/bin/openbox", {"--sm-disable"});
  helper.env = {{"DISPLAY", display_}};
  if (auto started = spawn_process(helper)) {
    window_manager_ = std::move(*started);
  }
  helper = tied_to_this_process(
      "/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                          "64", "--height", "32", "--SetDockType", "true", "--expand", "false"});
  helper.env = {{"DISPLAY", display_}};
  if (auto started = spawn_process(helper)) {
    tray_ = std::move(*started);
  }
  bus_ = spawn_writing_to(dir_ / "bus", "/usr/bin/dbus-daemon",
                          {"--session", "--nofork", "--print-address=1"});
  env_ = {{"DISPLAY", display_},
          {"DBUS_SESSION_BUS_ADDRESS", first_line(dir_ / "bus")},
          {"XDG_CONFIG_HOME", config_.string()},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"}};
}

DesktopSession::~DesktopSession() {
  for (auto* process : {&tray_, &window_manager_, &bus_, &xvfb_}) {
    if (*process) {
      (*process)->end_tree();
      (*process)->wait(5s);
    }
  }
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
