#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "app/main_window.h"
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
using test::LoopbackServer;
using test::Reply;
using Clock = std::chrono::steady_clock;
using Scripts = std::vector<std::string>;

Reply miss() {
  return {test::engine_reply(503)};
}
Reply answer() {
  return {test::engine_reply(200)};
}

// Runs the watchdog on its own thread against a scripted server; the restarts
// it starts find the given workspace (none by default) and no Node.js, unless
// the server answers their probe.
class Watchdog : public testing::Test {
protected:
  void start(LoopbackServer::Respond respond, std::string_view stage,
             std::optional<std::filesystem::path> workspace = std::nullopt) {
    server = std::make_unique<LoopbackServer>(std::move(respond));
    Tuning tuning;
    tuning.port = server->port();
    tuning.poll_interval = 15ms;
    tuning.restart_pause = 5ms;
    tuning.probe_receive = 500ms;
    shell = std::make_shared<Shell>(
        tuning, Searches{[workspace] { return workspace; }, [] { return std::nullopt; }});
    shell->stage = stage;
    app.reset(shell);
    probes_at_push.clear();
    app.window->set_url(test::engine_address(tuning.port));
    app.window->on_script = [this](const std::string& script) {
      std::lock_guard lock(mutex);
      probes_at_push.push_back(server->connections());
      (void)script;
    };
    thread = std::thread([this] { watchdog(app, shell); });
  }

  void TearDown() override {
    if (thread.joinable()) {
      {
        std::lock_guard lock(shell->mutex);
        shell->quitting = true;
      }
      thread.join();
    }
  }

  std::string stage() { return read_status(*shell).stage; }
  std::string status(std::string_view stage, std::string_view message) {
    return status_script(stage, message);
  }
  std::vector<std::size_t> pushes() {
    std::lock_guard lock(mutex);
    return probes_at_push;
  }
  // The server answers nothing new for a while.
  void expect_quiet() {
    const std::size_t before = server->connections();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server->connections(), before);
  }

  std::unique_ptr<LoopbackServer> server;
  ShellRef shell;
  test::FakeToolkit app;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::size_t> probes_at_push;
};

TEST_F(Watchdog, RestartsOnTheSeventhMissInARow) {
  start([](std::size_t) { return miss(); }, stage::OK);
  // The stage is stored before the status is pushed: wait for the push.
  ASSERT_TRUE(test::eventually([&] { return app.window->scripts().size() == 3; }));
  EXPECT_EQ(stage(), "missing");
  EXPECT_EQ(app.window->scripts(),
            (Scripts{status(stage::RESTARTING, MSG_RESTARTING),
                     status(stage::STARTING, MSG_STARTING), status(stage::MISSING, MSG_MISSING)}));
  EXPECT_EQ(app.window->navigations(), Scripts{"zorvane://localhost/index.html"});
  // Seven watchdog probes before "restarting"; the restart's own probe after.
  EXPECT_EQ(pushes(), (std::vector<std::size_t>{7, 7, 8}));
  expect_quiet(); // "missing" pins the watchdog
}

// The window still shows the splash page while the engine's page is on its
// way from the engine that stopped answering: the restart loads the splash
// page again, which ends that load, then the new engine's page comes.
TEST_F(Watchdog, ARestartEndsAnEnginePageStillOnItsWay) {
  start([](std::size_t i) { return i == 7 ? answer() : miss(); }, stage::OK);
  app.window->set_url(test::url_of("zorvane://localhost/index.html"));
  ASSERT_TRUE(test::eventually([&] { return app.window->navigations().size() == 2; }));
  EXPECT_EQ(app.window->navigations(),
            (Scripts{"zorvane://localhost/index.html", app_url(server->port())}));
}

TEST_F(Watchdog, OneAnswerAmongMissesResetsTheCount) {
  start([](std::size_t i) { return i == 6 || i >= 13 ? answer() : miss(); }, stage::OK);
  ASSERT_TRUE(test::eventually([&] { return server->connections() >= 16; }));
  EXPECT_TRUE(app.window->calls().empty());
  EXPECT_EQ(stage(), "ok");
}

// The give-up message names the bridge log where it really is.
TEST_F(Watchdog, GivesUpAtTheFourthFailureInsideTheWindow) {
  test::TempDir writable;
  test::TempDir read_only;
  test::TempDir state;
  const auto state_log = state / "zorvane-desktop/bridge.log";
  const struct {
    const char* name;
    std::optional<std::filesystem::path> workspace;
    std::string message;
  } cases[] = {
      {"no workspace found", std::nullopt, std::string(MSG_KEEPS_STOPPING)},
      {"a workspace the user can write", writable.path(), std::string(MSG_KEEPS_STOPPING)},
      {"a workspace the user cannot write", read_only.path(),
       "Zorvane keeps stopping. Press Try again, or see " + state_log.string() + "."},
  };
  const test::Immutable locked(read_only.path());
  // Set for the whole run; the watchdog's thread reads it.
  const struct StateHome {
    explicit StateHome(const std::filesystem::path& folder) {
      ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHome() { ::unsetenv("XDG_STATE_HOME"); }
  } state_home(state.path());
  for (const auto& c : cases) { // the read-only one last: it is skipped without chattr
    SCOPED_TRACE(c.name);
    if (c.workspace == read_only.path() && !locked.set()) {
      GTEST_SKIP() << "chattr +i is not available on this file system";
    }
    // Each restart's probe finds the engine back; then it fails again.
    start([](std::size_t i) { return i % 8 == 7 && i < 31 ? answer() : miss(); }, stage::OK,
          c.workspace);
    ASSERT_TRUE(test::eventually([&] { return app.window->scripts().size() == 7; }, 20s));
    EXPECT_EQ(stage(), "error");
    const std::string restarting = status(stage::RESTARTING, MSG_RESTARTING);
    const std::string starting = status(stage::STARTING, MSG_STARTING);
    EXPECT_EQ(app.window->scripts(),
              (Scripts{restarting, starting, restarting, starting, restarting, starting,
                       status(stage::ERROR, c.message)}));
    EXPECT_EQ(pushes().back(), 31U);
    EXPECT_EQ(app.window->navigations().size(), 7U); // splash, engine, ... splash
    expect_quiet();
    TearDown();
    EXPECT_FALSE(std::filesystem::exists(state_log)); // the message only names it
  }
}

TEST_F(Watchdog, PinnedStagesAreNeverProbed) {
  for (const char* pinned : {"", "error", "missing", "nonode"}) {
    start([](std::size_t) { return miss(); }, pinned);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(server->connections(), 0U) << pinned;
    EXPECT_EQ(stage(), pinned);
    TearDown();
  }
}

TEST_F(Watchdog, PausedWhileAStartRuns) {
  start([](std::size_t) { return answer(); }, stage::STARTING);
  {
    std::lock_guard lock(shell->mutex);
    shell->starting = true;
  }
  std::this_thread::sleep_for(150ms);
  EXPECT_LE(server->connections(), 1U); // at most a poll that began before the flag
  const std::size_t before = server->connections();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(server->connections(), before);
  {
    std::lock_guard lock(shell->mutex);
    shell->starting = false;
  }
  // The answering engine turns the stage "ok" without a push.
  ASSERT_TRUE(test::eventually([&] { return stage() == "ok"; }));
  EXPECT_TRUE(app.window->scripts().empty());
}

TEST_F(Watchdog, ForgetsAnExitedEngineAndEndsWhenQuitting) {
  start([](std::size_t) { return answer(); }, "error");
  SpawnRequest request;
  request.program = "/bin/true";
  auto exited = spawn_process(request);
  ASSERT_TRUE(exited);
  ASSERT_TRUE(test::eventually([&] { return exited->has_exited() == true; }));
  {
    std::lock_guard lock(shell->mutex);
    shell->child = std::move(*exited);
  }
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(shell->mutex);
    return !shell->child.has_value();
  }));
  // Nothing of its tree is left, so it is released and reaped at once.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(shell->mutex);
    return shell->retired.empty();
  }));
  {
    std::lock_guard lock(shell->mutex);
    shell->quitting = true;
  }
  thread.join();
  EXPECT_EQ(stage(), "error");
}

// A real engine of ours that hangs: it keeps the port and its connections
// open and never answers (a stopped process does exactly that). What it
// started goes with it, also from a session of its own.
class WatchdogWithEngine : public testing::TestWithParam<bool> {};

TEST_P(WatchdogWithEngine, EndsAHungEngineOfOursWithItsTreeAndStartsAFreshOne) {
  test::TempDir dir;
  test::write_file(dir / "bridge.js", test::engines::SERVING_WITH_TREE);
  if (GetParam()) {
    test::write_file(dir / "detach", "");
  }
  Tuning tuning;
  tuning.port = test::free_port();
  tuning.poll_interval = 30ms;
  tuning.restart_pause = 5ms;
  tuning.probe_receive = 100ms;
  tuning.ready_pace = 50ms;
  tuning.stop_deadline = 1s;
  auto shell =
      std::make_shared<Shell>(tuning, Searches{[&] { return std::optional(dir.path()); },
                                               [] { return std::optional(test::node_program()); }});
  test::FakeToolkit app;
  app.reset(shell);
  start_engine(app, shell);
  const auto engine_id = [&] {
    std::lock_guard lock(shell->mutex);
    return shell->child ? shell->child->id() : -1L;
  };
  const long hung = engine_id();
  ASSERT_GT(hung, 0);
  auto tree = test::engine_descendants(dir.path());
  ASSERT_EQ(tree.size(), 2U);
  tree.push_back(hung);
  std::filesystem::remove(dir / "child.pid");
  std::filesystem::remove(dir / "grandchild.pid");
  shell->stage = stage::OK;
  ASSERT_EQ(::kill(static_cast<pid_t>(hung), SIGSTOP), 0);

  std::thread thread([&] { watchdog(app, shell); });
  const bool restarted = test::eventually(
      [&] { return engine_id() > 0 && engine_id() != hung && probe_engine(tuning); }, 30s);
  for (const long pid : tree) {
    EXPECT_FALSE(test::process_alive(pid)) << pid;
  }
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(test::eventually([&] { return read_status(*shell).stage == "ok"; }));
  const auto scripts = app.window->scripts();
  EXPECT_NE(std::ranges::find(scripts, status_script(stage::RESTARTING, MSG_RESTARTING)),
            scripts.end());

  const auto fresh = test::engine_descendants(dir.path());
  stop_engine(*app.shell()); // also ends the watchdog at its next poll
  thread.join();
  for (const long pid : fresh) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); })) << pid;
  }
}

INSTANTIATE_TEST_SUITE_P(Child, WatchdogWithEngine, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "InASessionOfItsOwn" : "InTheEnginesGroup";
                         });

TEST(RestartHistory, ForgetsRestartsOnceTheirAgeReachesTheWindow) {
  const Tuning tuning;
  const auto t0 = Clock::now();
  RestartHistory history{t0, t0 + 10s, t0 + 20s};
  EXPECT_FALSE(may_restart(history, t0 + 599s + 999ms, tuning));
  EXPECT_EQ(history.size(), 3U);
  EXPECT_TRUE(may_restart(history, t0 + 601s, tuning));
  EXPECT_EQ(history, (RestartHistory{t0 + 10s, t0 + 20s}));
  EXPECT_TRUE(may_restart(history, t0 + 700s, tuning));
  EXPECT_TRUE(history.empty());
  RestartHistory two{t0, t0 + 1s};
  EXPECT_TRUE(may_restart(two, t0 + 2s, tuning));
}

} // namespace
} // namespace zv
