/*
 * Runs the built program as a process of its own on a temporary home folder and checks from
 * outside how the engine's life follows the program's. Each case prepares the folder or the port
 * first, calls start(), waits for a sign that the engine was reached, and then has stop() send a
 * signal and collect the exit code. The cases share one fixed engine port, so two of them cannot
 * run at the same time.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "engine/bridge_log.h"
#include "engine/loopback.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Serves as the engine and starts a child of its own, noting its pid.
constexpr std::string_view ENGINE_WITH_CHILD = R"JS(
const http = require('http');
const fs = require('fs');
const { spawn } = require('child_process');
const child = spawn('sleep', ['600'], { stdio: 'ignore' });
fs.writeFileSync('child.pid', String(child.pid));
http.createServer((req, res) => {
  res.writeHead(200, { 'zv-version': 'test' });
  res.end('engine');
}).listen(Number(process.argv[3]), '127.0.0.1');
)JS";

class Program : public testing::Test {
protected:
  // Throws instead of asserting, because gtest's ASSERT macros only work in functions that return
  // void; gtest reports the exception as a failure of the case.
  ChildProcess start() {
    SpawnRequest request;
    request.program = ZV_PROGRAM;
    request.args = {"--ignored", "arguments"};
    request.env = {{"ZORVANE_HOME", dir.path().string()}};
    auto program = spawn_process(request);
    if (!program) {
      throw std::runtime_error(program.error().description);
    }
    return std::move(*program);
  }

  // An empty result compares unequal to 0, so the callers' EXPECT_EQ also fails when no exit code
  // arrives within 30 seconds.
  static std::optional<int> stop(ChildProcess& program, int signal) {
    ::kill(static_cast<pid_t>(program.id()), signal);
    return program.wait(30s);
  }

  // pgrep -f matches whole command lines, and the script's path inside this case's own folder
  // tells its engine from others. It exits non-zero when nothing matches, which becomes nullopt.
  std::optional<long> engine_pid() {
    const std::string ps =
        "pgrep -f '" + (dir / "bridge.js").string() + "' > " + (dir / "engine.pid").string();
    if (std::system(ps.c_str()) != 0) {
      return std::nullopt;
    }
    return std::stol(test::read_file(dir / "engine.pid"));
  }

  test::TempDir dir;
};

TEST_F(Program, FirstStartThenSigtermStopsTheEngineKindly) {
  test::copy_example_workspace(dir.path());
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([] { return probe_engine(); }, 60s))
      << test::read_file(bridge_log_path(dir.path()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "engine/node_modules"));
  // Looked up while the engine runs: pgrep could not find it after the stop.
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_FALSE(test::process_alive(*engine));
  EXPECT_NE(test::read_file(bridge_log_path(dir.path())).find("quit requested"), std::string::npos);
}

TEST_F(Program, SigintEndsTheEnginesWholeTree) {
  test::write_file(dir / "bridge.js", ENGINE_WITH_CHILD);
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([] { return probe_engine(); }, 30s));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); }));
  const long child = std::stol(test::read_file(dir / "child.pid"));
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  EXPECT_EQ(stop(program, SIGINT), 0);
  EXPECT_FALSE(test::process_alive(*engine));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(child); }));
}

TEST_F(Program, AnEngineAlreadyRunningIsLeftRunning) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; },
                              ENGINE_PORT);
  ASSERT_EQ(engine.port(), ENGINE_PORT) << "port 4395 is taken by something else";
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine.connections() > 0; }, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
  // rfind with position 0 tests the prefix only. A quit request would be a POST and fail here.
  for (const auto& request : engine.requests()) {
    EXPECT_EQ(request.rfind("GET / HTTP/1.0", 0), 0U) << request;
  }
}

} // namespace
} // namespace zv
