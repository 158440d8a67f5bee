#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "engine/bridge_log.h"
#include "engine/loopback.h"
#include "support/desktop_session.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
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

// Serves as the engine and starts a child of its own, noting its pid.
constexpr std::string_view ENGINE_WITH_CHILD = R"JS(
const http = require('http');
const fs = require('fs');
const { spawn } = require('child_process');
const child = spawn('sleep', ['600'], { stdio: 'ignore' });
fs.writeFileSync('child.pid', String(child.pid));
http.createServer((req, res) => {
  res.writeHead(200, { 'zv-version': 'test', 'content-type': 'text/html' });
  res.end('<h1>engine</h1>');
}).listen(Number(process.argv[3]), '127.0.0.1');
)JS";

class Desktop : public testing::Test {
protected:
  void SetUp() override {
    test::copy_example_workspace(dir.path());
    test::write_file(dir / "bridge.js", RECORDING_BRIDGE);
  }

  ChildProcess start() {
    auto output = open_for_append(dir / "program.log");
    if (!output) {
      throw std::runtime_error(output.error().description);
    }
    SpawnRequest request;
    request.program = ZV_PROGRAM;
    request.args = {"--ignored", "arguments"};
    request.env = session.env();
    request.env.emplace_back("ZORVANE_HOME", dir.path().string());
    request.env.emplace_back("ZV_EXAMPLE_BRIDGE",
                             (test::example_workspace() / "bridge.js").string());
    request.out = &*output;
    request.err = &*output;
    auto program = spawn_process(request);
    if (!program) {
      throw std::runtime_error(program.error().description);
    }
    return std::move(*program);
  }

  static std::optional<int> stop(ChildProcess& program, int signal) {
    ::kill(static_cast<pid_t>(program.id()), signal);
    return program.wait(30s);
  }

  std::string bridge_log() { return test::read_file(bridge_log_path(dir.path())); }

  std::size_t engine_page_loads() {
    const std::string log = bridge_log();
    std::size_t count = 0;
    for (auto at = log.find("page /\n"); at != std::string::npos;
         at = log.find("page /\n", at + 1)) {
      ++count;
    }
    return count;
  }

  std::string visible_window() {
    // By class: the tray icon carries the window's title too.
    const std::string found =
        session.run("xdotool search --onlyvisible --classname \"^zorvane-desktop$\" | head -1");
    return found.substr(0, found.find('\n'));
  }

  // Bracketed so that the searching shell's own command line does not match.
  std::string engine_pattern() { return dir.path().string() + "/[b]ridge.js"; }

  std::optional<long> engine_pid() {
    const std::string found = session.run("pgrep -f \"" + engine_pattern() + "\"");
    if (found.empty()) {
      return std::nullopt;
    }
    return std::stol(found);
  }

  // The icon is named after the tray id, and embedded by the session's tray.
  void click_tray(int button) {
    session.run("id=$(xdotool search --classname \"^zorvane$\" | head -1);"
                " xdotool mousemove --window $id 12 12 click " +
                std::to_string(button));
  }

  void TearDown() override {
    // A failed case must not leave an engine holding the port for the next.
    session.run("pkill -KILL -f \"" + engine_pattern() + "\"");
  }

  test::DesktopSession session;
  test::TempDir dir;
};

TEST_F(Desktop, FirstStartShowsTheEnginePageAndSigtermStopsItKindly) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() > 0; }, 90s)) << bridge_log();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "engine/node_modules"));
  EXPECT_FALSE(visible_window().empty());
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_FALSE(test::process_alive(*engine));
  EXPECT_NE(bridge_log().find("quit requested"), std::string::npos);
}

TEST_F(Desktop, CloseHidesAndTheWindowComesBackWithoutAReload) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  session.run("wmctrl -c \"Zorvane Workspace\"");
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  EXPECT_TRUE(probe_engine()); // the engine keeps running
  EXPECT_EQ(program.has_exited(), false);

  // A second launch hands over and ends; the first window comes forward.
  ChildProcess second = start();
  EXPECT_EQ(second.wait(20s), 0);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  session.run("wmctrl -c \"Zorvane Workspace\"");
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  click_tray(1);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  EXPECT_EQ(engine_page_loads(), 1U);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// An engine with a child of its own, both running under the program.
class EngineTree : public Desktop {
protected:
  void SetUp() override {
    Desktop::SetUp();
    test::write_file(dir / "bridge.js", ENGINE_WITH_CHILD);
    program = start();
    ASSERT_TRUE(test::eventually([] { return probe_engine(); }, 60s));
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); }));
    child = std::stol(test::read_file(dir / "child.pid"));
    const auto pid = engine_pid();
    ASSERT_TRUE(pid);
    engine = *pid;
  }

  void expect_tree_gone() {
    EXPECT_FALSE(test::process_alive(engine));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(child); }));
  }

  std::optional<ChildProcess> program;
  long engine = -1;
  long child = -1;
};

TEST_F(EngineTree, QuitFromTheTrayEndsIt) {
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  // The menu takes its time to pop up on a busy machine: try a few times.
  std::optional<int> code;
  for (int attempt = 0; attempt < 5 && !code; ++attempt) {
    click_tray(3);
    std::this_thread::sleep_for(800ms);
    session.run("xdotool key Up Return");
    code = program->wait(8s);
  }
  EXPECT_EQ(code, 0);
  expect_tree_gone();
}

TEST_F(EngineTree, SigintEndsIt) {
  EXPECT_EQ(stop(*program, SIGINT), 0);
  expect_tree_gone();
}

TEST_F(Desktop, AnEngineAlreadyAnsweringIsShownAndLeftRunning) {
  test::LoopbackServer engine(
      [](std::size_t) {
        return test::Reply{"HTTP/1.0 200 OK\r\nzv-version: 1\r\nContent-Type: text/html\r\n\r\n"
                           "<h1>already running</h1>"};
      },
      ENGINE_PORT);
  ASSERT_EQ(engine.port(), ENGINE_PORT) << "port 4395 is taken by something else";
  ChildProcess program = start();
  const auto shown = [&] {
    for (const auto& request : engine.requests()) {
      if (request.find("AppleWebKit") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(test::eventually(shown, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
  for (const auto& request : engine.requests()) {
    EXPECT_EQ(request.find("POST"), std::string::npos) << request;
  }
  EXPECT_FALSE(engine_pid());
}

TEST_F(Desktop, AMaximisedWindowOpensMaximisedNextTime) {
  const auto maximised = [&] {
    const std::string id = visible_window();
    return !id.empty() &&
           session.run("xprop -id " + id + " _NET_WM_STATE").find("MAXIMIZED_VERT") !=
               std::string::npos;
  };
  {
    ChildProcess program = start();
    ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
    EXPECT_FALSE(maximised());
    session.run("wmctrl -r \"Zorvane Workspace\" -b add,maximized_vert,maximized_horz");
    ASSERT_TRUE(test::eventually(maximised));
    EXPECT_EQ(stop(program, SIGTERM), 0);
  }
  ChildProcess program = start();
  EXPECT_TRUE(test::eventually(maximised, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST(DesktopWithoutDisplay, EndsWithAClearMessageAndStartsNothing) {
  test::TempDir dir;
  test::write_file(dir / "bridge.js", "require('fs').writeFileSync('started', '1');");
  auto output = open_for_append(dir / "program.log");
  ASSERT_TRUE(output);
  SpawnRequest request;
  request.program = "/usr/bin/env";
  request.args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZV_PROGRAM};
  request.env = {{"ZORVANE_HOME", dir.path().string()}};
  request.err = &*output;
  auto program = spawn_process(request);
  ASSERT_TRUE(program);
  const auto code = program->wait(30s);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, std::nullopt);
  EXPECT_EQ(test::read_file(dir / "program.log")
                .rfind("error while starting Zorvane Desktop: cannot open the display", 0),
            0U)
      << test::read_file(dir / "program.log");
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

} // namespace
} // namespace zv
