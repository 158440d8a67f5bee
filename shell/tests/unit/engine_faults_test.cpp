// Engines of ours that misbehave while the shell runs: one that trickles its
// answers, one that hangs, one that exits and leaves a worker on the port.
// Real processes on a free port, shortened intervals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "engine/loopback.h"
#include "engine/status.h"
#include "engine/stop.h"
#include "engine/watchdog.h"
#include "support/engines.h"
#include "support/fake_toolkit.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class EngineFaults : public testing::Test {
protected:
  void SetUp() override {
    tuning.port = test::free_port();
    tuning.probe_receive = 300ms;
    tuning.quit_receive = 300ms;
    tuning.ready_timeout = 4s; // what a hung first start waits; enough for a loaded machine
    tuning.ready_pace = 50ms;
    tuning.exit_grace = 200ms;
    tuning.poll_interval = 30ms;
    tuning.restart_pause = 5ms;
    tuning.stop_deadline = 1s;
    tuning.polite_grace = 500ms;
    make_shell();
  }
  void make_shell() {
    shell = std::make_shared<Shell>(tuning,
                                    Searches{[this] { return std::optional(dir.path()); },
                                             [] { return std::optional(test::node_program()); }});
    app.reset(shell);
    app.window->set_url(test::splash_address());
  }
  void TearDown() override {
    stop_engine(*app.shell());
    if (watching.joinable()) {
      watching.join();
    }
  }

  void use_engine(std::string_view script) { test::write_file(dir / "bridge.js", script); }
  long engine_id() {
    std::lock_guard lock(shell->mutex);
    return shell->child ? shell->child->id() : -1;
  }
  void watch() {
    shell->stage = stage::OK;
    watching = std::thread([this] { watchdog(app, shell); });
  }
  std::string log() { return test::read_file(bridge_log_path(dir.path())); }

  test::TempDir dir;
  Tuning tuning;
  ShellRef shell;
  test::FakeToolkit app;
  std::thread watching;
};

TEST_F(EngineFaults, ATricklingEngineIsQuitWithinTheBoundAndItsTreeIsGone) {
  ::setenv("ZV_TRICKLE_MS", "50", 1); // well inside every read limit
  use_engine(test::engines::TRICKLING);
  start_engine(app, shell);
  ::unsetenv("ZV_TRICKLE_MS");
  const long pid = engine_id();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(app.window->navigations().size(), 1U);
  test::write_file(dir / "trickle", "");
  const auto began = Clock::now();
  stop_engine(*app.shell());
  const auto took = Clock::now() - began;
  // The quit request, the probing that an acknowledged quit allows, one last
  // probe, the pause: each bounded whatever the engine does.
  EXPECT_LT(took, quit_bound(tuning) + tuning.stop_deadline + probe_bound(tuning) +
                      tuning.stop_exit_pause + 2s);
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_NE(log().find("quit requested"), std::string::npos);
}

// Ours, not answering, holding the port: asked over HTTP, then by signal,
// and only then ended; a fresh engine takes its place. A Try again first
// gives an engine that never answered one more wait (it may only be slow),
// and ends it at the one after.
TEST_F(EngineFaults, AHungEngineIsAskedBeforeItIsEnded) {
  const struct {
    const char* name;
    bool by_watchdog;
  } cases[] = {{"try again", false}, {"restart", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    use_engine(test::engines::HANGING);
    test::write_file(dir / "hang", "");
    start_engine(app, shell);
    const long hung = engine_id();
    ASSERT_GT(hung, 0);
    ASSERT_EQ(read_status(*shell).stage, "error");
    if (c.by_watchdog) {
      watch();
    } else {
      start_engine(app, shell);
      EXPECT_EQ(engine_id(), hung);
      EXPECT_EQ(read_status(*shell).stage, "error");
      start_engine(app, shell);
    }
    ASSERT_TRUE(test::eventually([&] { return engine_id() != hung && probe_engine(tuning); }));
    EXPECT_FALSE(test::process_alive(hung));
    const std::string text = log();
    const auto quit = text.find("request POST /bridge/quit");
    const auto signal = text.find("asked to stop");
    EXPECT_NE(quit, std::string::npos) << text;
    EXPECT_NE(signal, std::string::npos) << text;
    EXPECT_LT(quit, signal) << text;
    TearDown();
    std::filesystem::remove_all(dir / ".zorvane");
  }
}

// Quit while the watchdog is still ending a hung engine (which ignores the
// polite signal): the stop waits for it, for the program ends the watchdog
// with itself, and the engine would keep the port.
TEST_F(EngineFaults, AQuitWhileAHungEngineIsBeingEndedLeavesNoEngine) {
  use_engine(test::engines::HANGING);
  start_engine(app, shell);
  const long hung = engine_id();
  ASSERT_GT(hung, 0);
  watch();
  test::write_file(dir / "hang", "");
  ASSERT_TRUE(test::eventually([&] {
    return log().find("request POST /bridge/quit") != std::string::npos;
  })) << log();
  stop_engine(*app.shell());
  EXPECT_FALSE(test::process_alive(hung)) << log();
}

TEST_F(EngineFaults, AnExitedEnginesWorkerOnThePortIsEndedBeforeTheRestart) {
  tuning.ready_timeout = 20s; // the restart must not fail for a slow machine
  make_shell();
  use_engine(test::engines::ORPHANING);
  start_engine(app, shell);
  const long first = engine_id();
  ASSERT_GT(first, 0);
  watch();
  test::write_file(dir / "crash", "");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "worker.pid"); }));
  const long worker = std::stol(test::read_file(dir / "worker.pid"));
  // The engine exits; the worker keeps the port and never answers.
  ASSERT_TRUE(test::eventually([&] { return engine_id() != first; }, 30s));
  EXPECT_TRUE(test::eventually([&] { return engine_id() > 0 && probe_engine(tuning); }, 30s))
      << log();
  EXPECT_FALSE(test::process_alive(worker));
  EXPECT_EQ(test::lines_starting_with(log(), "engine started"), 2U);
  // Nothing of the old tree is left, so nothing of it is kept either.
  std::lock_guard lock(shell->mutex);
  EXPECT_TRUE(shell->retired.empty());
}

} // namespace
} // namespace zv
