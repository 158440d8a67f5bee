/*
 * Runs the desktop program inside a test session and observes it from outside, through /proc,
 * window tools, single screen pixels and log files. `SetUp` fills a workspace folder with an
 * engine script that logs page loads, the start methods launch the program on that folder, and
 * `TearDown` kills engines still running from it. Window queries go through `visible_window`,
 * whose result `shown` and `page_pixel` build on. Several helpers take a different route under
 * Wayland than under X11.
 */
#include "e2e/desktop_fixture.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>

#include "engine/bridge_log.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// The reference engine, noting each page the web view loads in the log.
constexpr std::string_view RECORDING_BRIDGE = R"JS(
const http = require('http');
const create = http.createServer;
http.createServer = (...args) => {
  const server = create(...args);
  server.prependListener('request', (req) => {
    if (req.method === 'GET' && /AppleWebKit/.test(req.headers['user-agent'] || '')) {
      console.log('page ' + req.url);
    }
  });
  return server;
};
require(process.env.ZV_EXAMPLE_BRIDGE);
)JS";

// The splash page is dark blue; the engine pages of these tests are white.
Shown classify(int r, int g, int b) {
  // A pixel of (10, 15, 40) is splash: all below 60, and blue at least 8 above red. Pure black
  // fails the blue test and ends as `other`.
  if (std::max({r, g, b}) < 60 && b >= r + 8) {
    return Shown::splash;
  }
  if (std::min({r, g, b}) > 200) {
    return Shown::light_page;
  }
  return Shown::other;
}

} // namespace

std::vector<long> descendants(long root) {
  // One pass over /proc maps each parent to its children, so the walk below needs no further
  // reads.
  std::multimap<long, long> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) {
      continue;
    }
    const std::string text = read_file(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
    // read from behind the last one: state, then parent pid.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    long parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2) {
      children.emplace(parent, std::stol(name));
    }
  }
  std::vector<long> found{root};
  // `found` is both result and queue: pids appended here are visited later in the same loop.
  // Indexing stays valid when the vector grows, which iterators would not.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto [first, last] = children.equal_range(found[i]);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
    }
  }
  // The root was only the starting point and is not its own descendant.
  found.erase(found.begin());
  return found;
}

std::string command_name(long pid) {
  return read_file("/proc/" + std::to_string(pid) + "/comm");
}

std::vector<long> page_processes(long program) {
  std::vector<long> pages;
  for (const long pid : descendants(program)) {
    // Linux cuts this name to 15 characters, hence the missing last letter; the prefix test also
    // allows for the newline that ends the file.
    if (command_name(pid).starts_with("WebKitWebProces")) {
      pages.push_back(pid);
    }
  }
  return pages;
}

std::optional<std::filesystem::path> gpu_render_node() {
  std::error_code error;
  // With the error code, a missing /dev/dri gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) {
      return entry.path();
    }
  }
  return std::nullopt;
}

void Desktop::SetUp() {
  copy_example_workspace(dir.path());
  // Written after the copy, so that this script is the one left under the name. It loads the
  // reference engine through ZV_EXAMPLE_BRIDGE, which `start_program` sets.
  write_file(dir / "bridge.js", RECORDING_BRIDGE);
}

void Desktop::TearDown() {
  // A failed case must not leave an engine, or what it started, holding the
  // port for the next. Each engine leads a process group of its own.
  for (std::istringstream pids(session.run("pgrep -f \"" + dir.path().string() + "/[b]ridge.js\""));
       ;) {
    long pid = 0;
    // Reads one pid per line; when nothing matched, the first read fails and nothing is killed.
    // The minus sign below addresses the whole process group.
    if (!(pids >> pid)) {
      break;
    }
    ::kill(static_cast<pid_t>(-pid), SIGKILL);
  }
}

namespace {

ChildProcess start_program(const DesktopSession& session, const std::filesystem::path& folder,
                           const std::vector<std::pair<std::string, std::string>>& extra,
                           std::vector<std::string> launcher) {
  auto output = open_for_append(folder / "program.log");
  if (!output) {
    throw std::runtime_error(output.error().description);
  }
  SpawnRequest request;
  // Should the test itself be killed, the program is asked to stop with it.
  launcher.insert(launcher.end(), {"/usr/bin/setpriv", "--pdeathsig", "TERM", "--", ZV_PROGRAM,
                                   "--ignored", "arguments"});
  // The first word is the program and the rest its arguments: setpriv itself for a plain start,
  // /bin/sh when a launcher is given.
  request.program = launcher.front();
  request.args.assign(launcher.begin() + 1, launcher.end());
  request.env = session.env();
  request.env.emplace_back("ZORVANE_HOME", folder.string());
  request.env.emplace_back("ZV_EXAMPLE_BRIDGE", (example_workspace() / "bridge.js").string());
  // A name given again replaces the session's value.
  for (const auto& [name, value] : extra) {
    // This covers the two variables set above as well, so a test can point ZORVANE_HOME elsewhere.
    std::erase_if(request.env, [&](const auto& entry) { return entry.first == name; });
    request.env.emplace_back(name, value);
  }
  // Both streams share one log. The request holds pointers to `output`, which therefore has to
  // outlive the spawn call.
  request.out = &*output;
  request.err = &*output;
  auto program = spawn_process(request);
  if (!program) {
    throw std::runtime_error(program.error().description);
  }
  return std::move(*program);
}

} // namespace

ChildProcess Desktop::start(const std::vector<std::pair<std::string, std::string>>& extra) {
  return start_program(session, dir.path(), extra, {});
}

ChildProcess Desktop::start_held(const std::vector<std::pair<std::string, std::string>>& extra) {
  // The shell waits with the pid the program will have, then becomes it.
  const std::string gate = (dir / "held.open").string();
  // The word "held" becomes the script's $0, so "$@" is exactly the setpriv command that follows.
  // Both exec steps keep the pid.
  return start_program(
      session, dir.path(), extra,
      {"/bin/sh", "-c", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done; exec \"$@\"", "held"});
}

void Desktop::release_held() {
  // Only the file's existence counts. It stays in place, so a later held start in the same test
  // passes straight through.
  write_file(dir / "held.open", "");
}

std::optional<int> Desktop::stop(ChildProcess& program, int signal) {
  ::kill(static_cast<pid_t>(program.id()), signal);
  return program.wait(30s);
}

std::string Desktop::bridge_log() {
  return read_file(bridge_log_path(dir.path()));
}

std::size_t Desktop::log_lines(std::string_view prefix) {
  return lines_starting_with(bridge_log(), prefix);
}

std::string Desktop::visible_window() {
  if (session.kind() == SessionKind::wayland) {
    // A hidden window has no surface, so the compositor no longer lists it.
    const std::string tree = session.run("swaymsg -t get_tree");
    const auto at = tree.find("\"app_id\": \"zorvane-desktop\"");
    // This is a mark for "shown", not a window id; the Wayland branch of `page_pixel` captures the
    // whole screen and ignores it.
    return at == std::string::npos ? "" : "zorvane-desktop";
  }
  const std::string found =
      session.run("xdotool search --onlyvisible --classname \"^zorvane-desktop$\" | head -1");
  // Keeps the id without its newline. No match gives an empty string, which callers read as no
  // visible window.
  return found.substr(0, found.find('\n'));
}

std::optional<std::array<int, 3>> Desktop::page_pixel() {
  const std::string window = visible_window();
  return window.empty() ? std::nullopt : page_pixel(window);
}

std::optional<std::array<int, 3>> Desktop::page_pixel(const std::string& window) {
  // Below the middle: clear of the splash page's text and progress bar.
  const std::string pixel = session.run(
      session.kind() == SessionKind::wayland
          ? "grim -t ppm - | convert - -gravity center -crop 1x1+0+200 -depth 8 txt:- | tail -1"
          : "eval $(xdotool getwindowgeometry --shell " + window + "); import -window " + window +
                " -crop 1x1+$((WIDTH / 2))+$((HEIGHT * 3 / 4)) -depth 8 txt:- | tail -1");
  // The last line of the text output holds the pixel, with its colours in parentheses. In an 800
  // by 600 X11 window it is the one at 400, 450.
  std::array<int, 3> rgb{};
  const auto open = pixel.find('(');
  if (open == std::string::npos ||
      std::sscanf(pixel.c_str() + open, "(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) {
    return std::nullopt;
  }
  return rgb;
}

Shown Desktop::shown() {
  const std::string window = visible_window();
  if (window.empty()) {
    return Shown::nothing;
  }
  const auto rgb = page_pixel(window);
  // A visible window whose pixel cannot be read counts as `other`, so `nothing` is kept for no
  // window at all.
  return rgb ? classify((*rgb)[0], (*rgb)[1], (*rgb)[2]) : Shown::other;
}

void Desktop::close_window() {
  // Sway finds the window by application id, wmctrl by its title, so a changed title would break
  // the X11 case.
  session.run(session.kind() == SessionKind::wayland ? "swaymsg \"[app_id=^zorvane-desktop$] kill\""
                                                     : "wmctrl -c \"Zorvane Workspace\"");
}

bool Desktop::minimised() {
  // Searches without --onlyvisible, since a minimised window is not visible. One iconic window
  // among the matches is enough.
  const std::string found =
      session.run("for id in $(xdotool search --classname \"^zorvane-desktop$\"); do"
                  " xprop -id $id WM_STATE; done");
  return found.find("Iconic") != std::string::npos;
}

bool Desktop::xembed_icon_shown() {
  // The anchors keep the program's own window, classed "zorvane-desktop", from matching as the
  // icon.
  return !session.run("xdotool search --onlyvisible --classname \"^zorvane$\"").empty();
}

// The icon is named after the tray id, and embedded by the session's tray.
void Desktop::click_tray(int button) {
  // The position 12, 12 counts from the icon's own corner, not the screen's. `button` is the X
  // number: 1 is left, 3 is right.
  session.run("id=$(xdotool search --classname \"^zorvane$\" | head -1);"
              " xdotool mousemove --window $id 12 12 click " +
              std::to_string(button));
}

std::optional<long> Desktop::engine_pid() {
  // Bracketed so that the searching shell's own command line does not match.
  const std::string found =
      session.run("pgrep -f \"" + dir.path().string() + "/[b]ridge.js\" | head -1");
  if (found.empty()) {
    return std::nullopt;
  }
  // The conversion stops at the newline after the pid.
  return std::stol(found);
}

} // namespace zv::test
