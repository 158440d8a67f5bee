#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "engine/status.h"
#include "engine/stop.h"
#include "platform/posix/process_table.h"
#include "support/engines.h"
#include "support/fake_toolkit.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

class StopEngine : public testing::Test {
protected:
  ShellRef make_shell(std::uint16_t port) {
    Tuning tuning;
    tuning.port = port;
    tuning.ready_timeout = 1s;
    tuning.ready_pace = 50ms;
    tuning.exit_grace = 100ms;
    tuning.quit_receive = 500ms;
    tuning.probe_receive = 500ms;
    tuning.stop_deadline = 1s;
    return std::make_shared<Shell>(tuning,
                                   Searches{[this] { return std::optional(dir.path()); },
                                            [] { return std::optional(test::node_program()); }});
  }

  long launch(std::string_view bridge) {
    test::write_file(dir / "bridge.js", bridge);
    shell = make_shell(test::free_port());
    app.reset(shell);
    start_engine(app, shell);
    return engine_id();
  }

  long engine_id() {
    std::lock_guard lock(shell->mutex);
    return shell->child ? shell->child->id() : -1;
  }

  // As the shell sees it: a killed engine's other threads may still be on
  // their way out after its main one shows as a zombie.
  bool engine_exited() {
    std::lock_guard lock(shell->mutex);
    return shell->child && shell->child->has_exited().value_or(false);
  }

  test::TempDir dir;
  ShellRef shell;
  test::FakeToolkit app;
};

// Seen at once, yet not reaped: until the stop ends its tree, the engine's id
// still names its own process group.
TEST(AwaitExit, ReturnsAtTheExitAndLeavesTheProcessUnreaped) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "sleep 0.3; exit 3"};
  auto child = spawn_process(request);
  ASSERT_TRUE(child) << child.error().description;
  EXPECT_FALSE(child->await_exit(50ms));
  EXPECT_TRUE(child->await_exit(30s));
  EXPECT_EQ(child->has_exited(), true);
  EXPECT_EQ(child->wait(0ms), 3);
  EXPECT_TRUE(child->await_exit(0ms));
}

// An exited child whose handle is dropped is reaped, also when a container
// drops it by moving another handle over it: the watchdog keeps its retired
// engines in one, and a shell that runs for days must collect no zombies.
TEST(ChildProcessHandle, AnExitedChildMovedOverIsReaped) {
  const auto exited_child = [] {
    SpawnRequest request;
    request.program = "/bin/true";
    auto child = spawn_process(request);
    EXPECT_TRUE(child && child->await_exit(30s));
    return std::move(*child);
  };
  const auto reaped = [](long pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
           errno == ECHILD;
  };
  std::vector<ChildProcess> held;
  held.push_back(exited_child());
  held.push_back(exited_child());
  const long first = held[0].id();
  const long second = held[1].id();
  EXPECT_FALSE(reaped(first)); // kept for a kill of its group until released
  held[0] = std::move(held[1]);
  EXPECT_TRUE(reaped(first));
  EXPECT_FALSE(reaped(second));
  held.clear();
  EXPECT_TRUE(reaped(second));
}

// The probe pace and the exit pause are far longer than the engine takes to
// leave: a stop that waited either out instead of watching its child shows.
TEST_F(StopEngine, AnEngineThatLeavesIsSeenGoingAtOnce) {
  test::write_file(dir / "bridge.js", test::engines::SERVING);
  Tuning tuning = make_shell(test::free_port())->tuning;
  tuning.stop_deadline = 60s;
  tuning.stop_probe_pace = 30s;
  tuning.stop_exit_pause = 30s;
  shell = std::make_shared<Shell>(tuning, make_shell(tuning.port)->searches);
  app.reset(shell);
  start_engine(app, shell);
  long pid = -1;
  {
    std::lock_guard lock(shell->mutex);
    pid = shell->child ? shell->child->id() : -1;
  }
  ASSERT_GT(pid, 0);
  const auto began = std::chrono::steady_clock::now();
  stop_engine(*app.shell());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_NE(test::read_file(bridge_log_path(dir.path())).find("quit requested"), std::string::npos);
}

// What the engine started is ended with it, whether it stayed in the
// engine's process group or left for a session of its own, as Node's
// detached children and daemons do, out of reach of a signal to the group.
class StopEngineTree : public StopEngine, public testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) {
      test::write_file(dir / "detach", "");
    }
  }

  // Whether the process runs outside the engine's group, as the case asks.
  static bool where_asked(long pid, long engine) {
    const auto entry = posix::read_process(static_cast<pid_t>(pid));
    return entry && (entry->group != engine) == GetParam();
  }
};

TEST_P(StopEngineTree, ACooperativeEngineLeavesByItselfAndWhatItStartedIsEnded) {
  const long pid = launch(test::engines::SERVING_WITH_TREE);
  ASSERT_GT(pid, 0);
  const auto descendants = test::engine_descendants(dir.path());
  ASSERT_EQ(descendants.size(), 2U);
  ASSERT_TRUE(where_asked(descendants[0], pid));
  EXPECT_TRUE(test::process_alive(pid));
  stop_engine(*app.shell());
  EXPECT_FALSE(test::process_alive(pid));
  for (const long left : descendants) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(left); })) << left;
  }
  EXPECT_NE(test::read_file(bridge_log_path(dir.path())).find("quit requested"), std::string::npos);
  EXPECT_TRUE(shell->quitting);
  EXPECT_FALSE(shell->child);
}

TEST_P(StopEngineTree, AHungEngineIsEndedWithItsChildren) {
  const long pid = launch(test::engines::HUNG_WITH_CHILD);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); }));
  const long child = std::stol(test::read_file(dir / "child.pid"));
  ASSERT_TRUE(test::process_alive(child));
  ASSERT_TRUE(where_asked(child, pid));
  stop_engine(*app.shell());
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(child); }));
}

// A crashed engine's helpers no longer lead back to it, and in a session of
// their own they are in no group of its either: the mark they inherited
// still names them, at the quit and at the next start (the watchdog's
// restart and Try again alike).
TEST_P(StopEngineTree, WhatACrashedEngineStartedIsEndedAtTheQuit) {
  const long pid = launch(test::engines::SERVING_WITH_TREE);
  ASSERT_GT(pid, 0);
  const auto descendants = test::engine_descendants(dir.path());
  ASSERT_EQ(descendants.size(), 2U);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  stop_engine(*app.shell());
  for (const long left : descendants) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(left); })) << left;
  }
}

TEST_P(StopEngineTree, WhatACrashedEngineStartedIsEndedAtTheNextStart) {
  const long pid = launch(test::engines::SERVING_WITH_TREE);
  ASSERT_GT(pid, 0);
  const auto descendants = test::engine_descendants(dir.path());
  ASSERT_EQ(descendants.size(), 2U);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(test::eventually([&] { return engine_exited(); }));
  ASSERT_TRUE(test::eventually([&] {
    const auto child = posix::read_process(static_cast<pid_t>(descendants[0]));
    return child && child->parent != pid; // orphaned: no parent link leads to it
  }));
  std::filesystem::remove(dir / "child.pid");
  std::filesystem::remove(dir / "grandchild.pid");
  start_engine(app, shell);
  EXPECT_NE(engine_id(), pid);
  for (const long left : descendants) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(left); })) << left;
  }
  const auto fresh = test::engine_descendants(dir.path());
  ASSERT_EQ(fresh.size(), 2U);
  stop_engine(*app.shell());
  for (const long left : fresh) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(left); })) << left;
  }
}

INSTANTIATE_TEST_SUITE_P(Child, StopEngineTree, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "InASessionOfItsOwn" : "InTheEnginesGroup";
                         });

// Processes whose command line holds `word`, found in /proc.
std::vector<long> processes_naming(const std::string& word) {
  std::vector<long> found;
  for (const auto& item : std::filesystem::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string line = test::read_file(item.path() / "cmdline");
    std::ranges::replace(line, '\0', ' ');
    if (line.find(word) != std::string::npos && test::process_alive(std::stol(name))) {
      found.push_back(std::stol(name));
    }
  }
  return found;
}

// A tree that keeps starting processes in sessions of their own while it is
// being ended: none may slip out between the look for them and the kill.
TEST(EndTree, ATreeThatKeepsLeavingItsGroupIsEndedWhole) {
  const std::string marker = "600." + std::to_string(::getpid());
  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "while :; do setsid sleep " + marker + " & sleep 0.01; done"};
  auto tree = spawn_process(request);
  ASSERT_TRUE(tree) << tree.error().description;
  ASSERT_TRUE(test::eventually([&] { return processes_naming("sleep " + marker).size() >= 5; }));
  EXPECT_TRUE(tree->end_tree());
  EXPECT_TRUE(tree->wait(10s).has_value());
  EXPECT_TRUE(test::eventually([&] { return processes_naming("sleep " + marker).empty(); }, 5s))
      << processes_naming("sleep " + marker).size() << " left";
  // A killed process may still be on its way out after its command line is gone.
  EXPECT_TRUE(test::eventually([&] { return tree->tree_gone(); }));
  for (const long left : processes_naming("sleep " + marker)) {
    ::kill(static_cast<pid_t>(left), SIGKILL);
  }
}

// A shell script run in a folder of its own; it writes to child.pid the pid
// of a child it starts in a session of its own. `start` returns once that
// child leads its session.
class EndTreeOfScript : public testing::Test {
protected:
  void start(const std::string& script) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.folder = dir.path();
    request.args = {"-c", script};
    auto spawned = spawn_process(request);
    ASSERT_TRUE(spawned) << spawned.error().description;
    leader.emplace(std::move(*spawned));
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); }));
    child = std::stol(test::read_file(dir / "child.pid"));
    ASSERT_TRUE(test::eventually([&] {
      const auto entry = posix::read_process(static_cast<pid_t>(child));
      return entry && entry->group == child;
    }));
  }
  void TearDown() override {
    for (const long left : {child, worker}) {
      if (left > 0) {
        ::kill(static_cast<pid_t>(left), SIGKILL);
      }
    }
  }

  test::TempDir dir;
  std::optional<ChildProcess> leader;
  long child = -1;
  long worker = -1;
};

// Once the engine has left, its children no longer lead back to it: only
// what was noted while it ran can still be ended, with what that started
// since (a helper's worker).
TEST_F(EndTreeOfScript, WhatWasNotedBeforeTheLeaderLeftIsEndedAfterwardsWithWhatItStartedSince) {
  start("setsid sh -c 'while [ ! -e more ]; do sleep 0.01; done; sleep 600 & "
        "echo $! > worker.tmp; mv worker.tmp worker.pid; wait' & "
        "echo $! > child.tmp; mv child.tmp child.pid; "
        "while [ ! -e leave ]; do sleep 0.01; done");
  ASSERT_FALSE(HasFatalFailure());
  leader->remember_tree();
  test::write_file(dir / "more", "");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "worker.pid"); }));
  worker = std::stol(test::read_file(dir / "worker.pid"));
  test::write_file(dir / "leave", "");
  ASSERT_TRUE(leader->await_exit(10s));
  EXPECT_TRUE(test::process_alive(child));
  EXPECT_FALSE(leader->tree_gone());
  leader->end_tree();
  for (const long left : {child, worker}) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(left); })) << left;
  }
  EXPECT_TRUE(test::eventually([&] { return leader->tree_gone(); }));
}

// A leader killed from outside leaves its group behind; what a member of the
// group started in a session of its own still leads back to that member.
TEST_F(EndTreeOfScript, WhatTheGroupStartedIsEndedAfterTheLeaderWasKilled) {
  start("sh -c 'setsid sleep 600 & echo $! > child.tmp; mv child.tmp child.pid; wait' & wait");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(::kill(static_cast<pid_t>(leader->id()), SIGKILL), 0);
  ASSERT_TRUE(leader->await_exit(10s));
  leader->end_tree();
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(child); }));
  EXPECT_TRUE(test::eventually([&] { return leader->tree_gone(); }));
}

TEST_F(StopEngine, EnginesReplacedByATryAgainAreEndedToo) {
  // Neither answers in time; the first is waited for once more, then a
  // third start replaces it.
  const long first = launch(test::engines::SILENT);
  ASSERT_GT(first, 0);
  ASSERT_EQ(read_status(*shell).stage, "error");
  start_engine(app, shell);
  start_engine(app, shell);
  long second = -1;
  {
    std::lock_guard lock(shell->mutex);
    second = shell->child ? shell->child->id() : -1;
  }
  ASSERT_GT(second, 0);
  ASSERT_NE(second, first);
  EXPECT_TRUE(test::process_alive(first)); // replaced, not ended
  stop_engine(*app.shell());
  EXPECT_FALSE(test::process_alive(second));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(first); }));
}

// The engine opens an address in the user's browser through the desktop's
// opener, detached as npm's `open` package does it, or in its own group.
// The browser (here a stand-in named by $BROWSER, which xdg-open runs and
// waits for when no desktop is known) is the user's: neither the quit nor
// the next start after a crash ends it, while the engine's own helper goes.
class EngineOpeningTheBrowser : public StopEngine, public testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) {
      test::write_file(dir / "attached", "");
    }
    test::write_file(dir / "browser",
                     "#!/bin/sh\necho $$ > browser.tmp; mv browser.tmp browser.pid\n"
                     "exec sleep 600\n");
    std::filesystem::permissions(dir / "browser", std::filesystem::perms::owner_all);
    ::setenv("BROWSER", (dir / "browser").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("BROWSER");
    for (const long browser : browsers) {
      ::kill(static_cast<pid_t>(browser), SIGKILL);
    }
  }

  // The browser opened since the last call, once it runs.
  long next_browser() {
    if (!test::eventually([&] { return std::filesystem::exists(dir / "browser.pid"); })) {
      return -1;
    }
    browsers.push_back(std::stol(test::read_file(dir / "browser.pid")));
    std::filesystem::remove(dir / "browser.pid");
    return browsers.back();
  }

  long helper() {
    if (!test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); })) {
      return -1;
    }
    const long pid = std::stol(test::read_file(dir / "child.pid"));
    std::filesystem::remove(dir / "child.pid");
    return pid;
  }

  std::vector<long> browsers;
};

TEST_P(EngineOpeningTheBrowser, TheBrowserOutlivesTheNextStartAfterACrashAndTheQuit) {
  if (!std::filesystem::exists("/usr/bin/xdg-open")) {
    GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  }
  const long pid = launch(test::engines::OPENING);
  ASSERT_GT(pid, 0);
  const long first_helper = helper();
  const long first_browser = next_browser();
  ASSERT_GT(first_helper, 0);
  ASSERT_GT(first_browser, 0) << test::read_file(bridge_log_path(dir.path()));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(test::eventually([&] { return engine_exited(); }));

  start_engine(app, shell);
  EXPECT_NE(engine_id(), pid);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(first_helper); }));
  const long second_helper = helper();
  const long second_browser = next_browser();
  ASSERT_GT(second_browser, 0);
  EXPECT_TRUE(test::process_alive(first_browser));

  stop_engine(*app.shell());
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(second_helper); }));
  for (const long browser : browsers) {
    EXPECT_TRUE(test::process_alive(browser)) << browser;
  }
}

INSTANTIATE_TEST_SUITE_P(Opener, EngineOpeningTheBrowser, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "InTheEnginesGroup" : "Detached";
                         });

TEST_F(StopEngine, EngineNotLaunchedHereGetsNothing) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; });
  shell = make_shell(engine.port());
  app.reset(shell);
  start_engine(app, shell); // finds it answering
  const std::size_t seen = engine.connections();
  stop_engine(*app.shell());
  EXPECT_EQ(engine.connections(), seen);
  EXPECT_TRUE(shell->quitting);
}

TEST_F(StopEngine, LaunchedButAlreadyGoneStillAsksTheAnsweringEngine) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; });
  shell = make_shell(engine.port());
  app.reset(shell);
  shell->launched = true; // an engine of ours ran and was cleared by the watchdog
  stop_engine(*app.shell());
  const auto requests = engine.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().rfind("POST /bridge/quit HTTP/1.0\r\n", 0), 0U);
  // It kept answering, so it was probed until the deadline; nothing was ended.
  EXPECT_GT(requests.size(), 1U);
}

TEST_F(StopEngine, QuittingWhileTheEngineIsSlowToAnswerStillEndsIt) {
  test::write_file(dir / "bridge.js", test::engines::SILENT);
  Tuning tuning = make_shell(test::free_port())->tuning;
  tuning.ready_timeout = 60s;
  shell = std::make_shared<Shell>(tuning, make_shell(tuning.port)->searches);
  app.reset(shell);
  app.window->set_url(test::splash_address());
  std::thread start([&] { start_engine(app, shell); });
  long pid = -1;
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(shell->mutex);
    pid = shell->child ? shell->child->id() : -1;
    return pid > 0;
  }));
  stop_engine(*app.shell());
  EXPECT_FALSE(test::process_alive(pid));
  start.join(); // returns at its next pass, without an error for the user
  EXPECT_EQ(app.window->scripts().size(), 1U);
  EXPECT_EQ(read_status(*shell).stage, "starting");
}

TEST_F(StopEngine, QuittingStopsLaterStarts) {
  test::write_file(dir / "bridge.js", test::engines::SERVING);
  shell = make_shell(test::free_port());
  app.reset(shell);
  stop_engine(*app.shell());
  start_engine(app, shell);
  EXPECT_TRUE(app.window->calls().empty());
  EXPECT_FALSE(shell->launched);
}

} // namespace
} // namespace zv
