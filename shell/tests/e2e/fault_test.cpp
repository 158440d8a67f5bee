// The program under faults, with the product's own intervals: an engine that
// dies or hangs, a stranger on the port, many starts and quits, the shell
// itself killed. Nothing may be left running that the shell started.

#include <algorithm>
#include <csignal>
#include <thread>

#include "e2e/desktop_fixture.h"
#include "engine/loopback.h"
#include "support/engines.h"
#include "support/loopback_server.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::Shown;

// A dead engine is noticed after seven polls three seconds apart, a hung one
// later (each probe waits for its answer): generous limits for both.
constexpr auto NOTICED_DEAD = 60s;
constexpr auto NOTICED_HUNG = 90s;
// The first start installs the libraries.
constexpr auto FIRST_START = 90s;

class Faults : public test::Desktop {
protected:
  void use_engine(std::string_view script) { test::write_file(dir / "bridge.js", script); }

  // Once the engine answers: its pid, then its child's and grandchild's.
  std::vector<long> running_tree() {
    if (!test::eventually([] { return probe_engine(); }, FIRST_START)) {
      return {};
    }
    std::vector<long> tree = test::engine_descendants(dir.path());
    const auto pid = engine_pid();
    if (tree.size() != 2 || !pid) {
      return {};
    }
    tree.insert(tree.begin(), *pid);
    return tree;
  }

  void forget_descendants() {
    std::filesystem::remove(dir / "child.pid");
    std::filesystem::remove(dir / "grandchild.pid");
  }

  static bool all_gone(const std::vector<long>& pids) {
    return test::eventually([&] {
      return std::ranges::none_of(pids, [](long pid) { return test::process_alive(pid); });
    });
  }
};

TEST_F(Faults, TwentyStartsAndQuitsLeaveNoProcessBehind) {
  use_engine(test::engines::SERVING_WITH_TREE);
  for (int cycle = 1; cycle <= 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    forget_descendants();
    const std::size_t loads = engine_page_loads();
    ChildProcess program = start();
    const auto tree = running_tree();
    ASSERT_EQ(tree.size(), 3U) << bridge_log();
    ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == loads + 1; }, 30s));
    ASSERT_EQ(stop(program, SIGTERM), 0);
    ASSERT_TRUE(all_gone(tree));
  }
  EXPECT_FALSE(engine_pid());
  EXPECT_EQ(log_lines("quit requested"), 20U);
}

TEST_F(Faults, AnEngineKilledAgainAndAgainIsRestartedThreeTimesThenLeftStopped) {
  use_engine(test::engines::SERVING_WITH_TREE);
  ChildProcess program = start();
  std::vector<long> killed;
  for (std::size_t launch = 1; launch <= 4; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    forget_descendants();
    const auto limit = launch == 1 ? FIRST_START : NOTICED_DEAD;
    ASSERT_TRUE(test::eventually(
        [&] { return log_lines("engine started") == launch && probe_engine(); }, limit))
        << bridge_log();
    // Killed only once shown, so that each launch is one the start saw ready.
    ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == launch; }, 30s));
    ASSERT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
    const auto tree = running_tree();
    ASSERT_EQ(tree.size(), 3U);
    ::kill(static_cast<pid_t>(tree.front()), SIGKILL);
    killed.insert(killed.end(), tree.begin(), tree.end());
  }
  // The fourth failure gives up: the splash page comes back with the error.
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::splash; }, NOTICED_DEAD));
  // Ten more polls: no further launch, the window stays on the splash page.
  std::this_thread::sleep_for(30s);
  EXPECT_EQ(log_lines("engine started"), 4U);
  EXPECT_EQ(shown(), Shown::splash);
  EXPECT_FALSE(engine_pid());
  // What the killed engines started ends with the shell.
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_TRUE(all_gone(killed));
}

TEST_F(Faults, AHungEngineIsEndedWithItsTreeAndStartedAfresh) {
  use_engine(test::engines::SERVING_WITH_TREE);
  ChildProcess program = start();
  const auto hung = running_tree();
  ASSERT_EQ(hung.size(), 3U) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 30s));
  forget_descendants();
  // Stopped, it keeps its port and accepts connections, but never answers.
  ASSERT_EQ(::kill(static_cast<pid_t>(hung.front()), SIGSTOP), 0);

  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 2; }, NOTICED_HUNG))
      << bridge_log();
  EXPECT_TRUE(all_gone(hung));
  const auto fresh = running_tree();
  ASSERT_EQ(fresh.size(), 3U);
  EXPECT_NE(fresh.front(), hung.front());
  EXPECT_EQ(shown(), Shown::light_page);

  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_TRUE(all_gone(fresh));
}

TEST_F(Faults, AStrangerOnTheEnginePortIsNeverShown) {
  test::LoopbackServer stranger(
      [](std::size_t) {
        return test::Reply{test::http_reply("text/html", "<body style='background:#fff'>not the "
                                                         "engine</body>")};
      },
      ENGINE_PORT);
  ASSERT_EQ(stranger.port(), ENGINE_PORT) << "port 4395 is taken by something else";
  ChildProcess program = start();
  // The engine cannot listen and ends; the start reports it with the tail.
  ASSERT_TRUE(test::eventually(
      [&] { return bridge_log().find("already in use") != std::string::npos; }, FIRST_START))
      << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::splash; }, 30s));
  std::this_thread::sleep_for(10s); // the watchdog leaves the error alone
  EXPECT_EQ(shown(), Shown::splash);
  for (const auto& request : stranger.requests()) {
    EXPECT_EQ(request.find("AppleWebKit"), std::string::npos) << request;
  }
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST_F(Faults, AfterTheShellIsKilledTheNextStartShowsTheEngineStillRunning) {
  use_engine(test::engines::SERVING_WITH_TREE);
  {
    ChildProcess killed = start();
    ASSERT_EQ(running_tree().size(), 3U) << bridge_log();
    ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 30s));
    EXPECT_EQ(stop(killed, SIGKILL), 128 + SIGKILL);
  }
  // The engine outlives the shell that started it, and keeps answering.
  const auto orphaned = running_tree();
  ASSERT_EQ(orphaned.size(), 3U);
  forget_descendants(); // a new engine would note its child at once

  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 2; }, 30s)) << bridge_log();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(std::filesystem::exists(dir / "child.pid")) << "a second engine was launched";
  EXPECT_EQ(engine_pid(), orphaned.front());
  // Not launched by this shell, so not stopped by it either.
  EXPECT_EQ(stop(program, SIGTERM), 0);
  for (const long pid : orphaned) {
    EXPECT_TRUE(test::process_alive(pid)) << pid;
  }
}

} // namespace
} // namespace zv
