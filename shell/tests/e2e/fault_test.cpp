// The program under faults, with the product's own intervals: an engine that
// dies or hangs, a stranger on the port, many starts and quits, the shell
// itself killed. Nothing may be left running that the shell started.

#include <algorithm>
#include <csignal>
#include <cstdlib>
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

// An engine that hangs half-way through its answer to the window's first
// request for its page: the window has not left the splash page, yet the
// page is on its way from an engine that will never send it. The restart
// must still bring the page from the new engine.
constexpr std::string_view HANGING_AT_FIRST_PAGE = R"JS(
console.log('engine started');
const http = require('http');
const fs = require('fs');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
http.createServer((req, res) => {
  if (/AppleWebKit/.test(req.headers['user-agent'] || '')) {
    console.log('page ' + req.url);
    if (fs.existsSync('hang')) {
      fs.unlinkSync('hang');
      process.kill(process.pid, 'SIGSTOP');
      return;
    }
  }
  res.writeHead(200, {'zv-version': 'test', 'content-type': 'text/html'});
  res.end('<h1>engine</h1>');
}).listen(port, '127.0.0.1');
)JS";

TEST_F(Faults, AnEngineThatHangsWhileSendingTheFirstPageIsRestartedAndItsPageShown) {
  use_engine(HANGING_AT_FIRST_PAGE);
  test::write_file(dir / "hang", "");
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, FIRST_START))
      << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return log_lines("engine started") == 2; }, NOTICED_HUNG))
      << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return engine_page_loads() == 2; }, 30s)) << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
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

// A crashed engine's helper in a session of its own no longer leads back to
// it: the watchdog's restart ends it all the same, and the quit ends the new
// engine's; the browser each engine opened through xdg-open is the user's
// and stays. The browser is the test's own (the desktop's default and $BROWSER).
TEST_F(Faults, ACrashedEnginesHelperGoesAtTheRestartAndTheUsersBrowserStays) {
  const test::FakeBrowser browser(dir.path(), session.config_home());
  const auto helper = [&] {
    if (!test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); },
                          NOTICED_DEAD)) {
      return -1L;
    }
    const long pid = std::stol(test::read_file(dir / "child.pid"));
    std::filesystem::remove(dir / "child.pid");
    return pid;
  };
  use_engine(test::engines::OPENING);
  ChildProcess program = start(browser.env());
  const long first_helper = helper();
  ASSERT_GT(first_helper, 0) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return browser.opened().size() == 1; })) << bridge_log();
  // Killed only once shown: an engine that dies before the start has seen it
  // answer is one that did not start, which no watchdog restarts.
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  const auto crashed = engine_pid();
  ASSERT_TRUE(crashed);
  ASSERT_EQ(::kill(static_cast<pid_t>(*crashed), SIGKILL), 0);

  ASSERT_TRUE(test::eventually([&] { return log_lines("engine started") == 2; }, NOTICED_DEAD))
      << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(first_helper); }));
  const long second_helper = helper();
  ASSERT_GT(second_helper, 0);
  ASSERT_TRUE(test::eventually([&] { return browser.opened().size() == 2; }));

  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(second_helper); }));
  for (const long opened : browser.opened()) {
    EXPECT_TRUE(test::process_alive(opened)) << opened;
  }
}

// Where the shell is when it is killed, as the out-of-memory killer or a
// crash would end it. Whatever it started by then goes with it, also what
// left the engine's group and what an ending cut short left stopped, and the
// next start launches an engine of its own.
struct KilledDuring {
  const char* name;
  std::string_view engine;
  // npm of the test's own holds the install until the shell is killed.
  bool installing = false;
  // The engine acknowledges the quit but stays: the shell is killed while
  // it waits for the engine to go.
  bool stopping = false;
  // The tree is stopped before the kill, as an ending cut half-way leaves it.
  bool half_ended = false;

  friend void PrintTo(const KilledDuring& stage, std::ostream* out) { *out << stage.name; }
};

// npm that starts a helper in a session of its own and never finishes, or
// the real one once its path is in real-npm.
// clang-format off
constexpr std::string_view NEVER_FINISHING_NPM = R"SH(#!/bin/sh
[ -f ../real-npm ] && exec "$(cat ../real-npm)" "$@"
setsid sleep 600 &
echo $! > ../npm-helper.tmp; mv ../npm-helper.tmp ../npm-helper.pid
echo $$ > ../npm.tmp; mv ../npm.tmp ../npm.pid
exec sleep 600
)SH";
// clang-format on

class ShellKilled : public Faults, public testing::WithParamInterface<KilledDuring> {
protected:
  // Node.js with the npm above beside it, first on the PATH.
  std::vector<std::pair<std::string, std::string>> with_own_npm() {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_symlink(test::node_program(), dir / "bin/node");
    test::write_file(dir / "bin/npm", NEVER_FINISHING_NPM);
    std::filesystem::permissions(dir / "bin/npm", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", (dir / "bin").string() + ":" + (path != nullptr ? path : "")}};
  }

  long pid_in(std::string_view name) {
    if (!test::eventually([&] { return std::filesystem::exists(dir / name); }, FIRST_START)) {
      return -1;
    }
    return std::stol(test::read_file(dir / name));
  }

  // What the shell started by the time it is killed.
  std::vector<long> started_tree() {
    if (GetParam().installing) {
      return {pid_in("npm.pid"), pid_in("npm-helper.pid")};
    }
    if (GetParam().engine == test::engines::HUNG_WITH_CHILD) {
      const long child = pid_in("child.pid");
      return {engine_pid().value_or(-1), child};
    }
    return running_tree();
  }

  static long keeper_of(long program) {
    for (const long pid : test::descendants(program)) {
      if (test::command_name(pid).starts_with("zorvane-keeper")) {
        return pid;
      }
    }
    return -1;
  }
};

TEST_P(ShellKilled, NothingItStartedOutlivesItAndTheNextStartLaunchesItsOwnEngine) {
  const KilledDuring& stage = GetParam();
  std::vector<std::pair<std::string, std::string>> env;
  if (stage.installing) {
    env = with_own_npm();
    std::filesystem::remove_all(dir / "engine/node_modules");
  }
  use_engine(stage.engine);
  test::write_file(dir / "detach", "");
  if (stage.stopping) {
    test::write_file(dir / "stay", "");
  }
  std::vector<long> tree;
  long keeper = -1;
  {
    ChildProcess killed = start(env);
    tree = started_tree();
    ASSERT_TRUE(std::ranges::all_of(tree, [](long pid) { return pid > 0; })) << bridge_log();
    ASSERT_TRUE(test::eventually([&] { return keeper_of(killed.id()) > 0; }));
    keeper = keeper_of(killed.id());
    if (stage.stopping) {
      ::kill(static_cast<pid_t>(killed.id()), SIGTERM);
      ASSERT_TRUE(test::eventually([&] { return log_lines("quit requested") == 1; }, 30s));
    }
    if (stage.half_ended) {
      for (const long pid : tree) {
        ::kill(static_cast<pid_t>(pid), SIGSTOP);
      }
    }
    const auto killed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(stop(killed, SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(all_gone(tree));
    RecordProperty("tree_gone_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - killed_at)
                                      .count()));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(keeper); }));
  }

  std::filesystem::remove(dir / "stay");
  forget_descendants();
  use_engine(test::engines::SERVING_WITH_TREE);
  if (stage.installing) {
    const std::string real_npm = session.run("command -v npm");
    ASSERT_FALSE(real_npm.empty());
    test::write_file(dir / "real-npm", real_npm.substr(0, real_npm.find('\n')));
  }
  const std::size_t launches = log_lines("engine started");
  ChildProcess program = start(env);
  const auto fresh = running_tree();
  ASSERT_EQ(fresh.size(), 3U) << bridge_log();
  EXPECT_EQ(log_lines("engine started"), launches + 1);
  EXPECT_TRUE(std::ranges::find(tree, fresh.front()) == tree.end());
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_TRUE(all_gone(fresh));
}

INSTANTIATE_TEST_SUITE_P(
    Stage, ShellKilled,
    testing::Values(KilledDuring{"Installing", test::engines::SERVING_WITH_TREE, true},
                    KilledDuring{"WaitingForReadiness", test::engines::HUNG_WITH_CHILD},
                    KilledDuring{"Serving", test::engines::SERVING_WITH_TREE},
                    KilledDuring{"Stopping", test::engines::SERVING_WITH_TREE, false, true},
                    KilledDuring{"EndingTheTree", test::engines::SERVING_WITH_TREE, false, false,
                                 true}),
    [](const testing::TestParamInfo<KilledDuring>& info) { return info.param.name; });

} // namespace
} // namespace zv
