// The engine's life at the product's own intervals, from outside: quitting
// during the install, npm missing, an engine that trickles, hangs or leaves a
// worker on the port, a hang-up, the display lost, a workspace the user
// cannot write, a launch while the program quits. Nothing the shell started
// may be left running.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "e2e/desktop_fixture.h"
#include "engine/install.h"
#include "engine/loopback.h"
#include "support/engines.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::command_name;
using test::descendants;
using test::page_processes;
using test::Shown;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto FIRST_START = 90s;
constexpr auto NOTICED = 90s;

class EngineLife : public test::Desktop {
protected:
  void use_engine(std::string_view script) { test::write_file(dir / "bridge.js", script); }

  // Node.js with an npm of the test's own beside it, first on the PATH.
  void use_npm(std::string_view script) {
    fs::create_directories(dir / "bin");
    fs::create_symlink(test::node_program(), dir / "bin/node");
    test::write_file(dir / "bin/npm", "#!/bin/sh\n" + std::string(script));
    fs::permissions(dir / "bin/npm", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", (dir / "bin").string() + ":" + (path != nullptr ? path : ""));
  }

  long pid_in(std::string_view name, std::chrono::seconds limit = FIRST_START) {
    if (!test::eventually([&] { return fs::exists(dir / name); }, limit)) {
      return -1;
    }
    return std::stol(test::read_file(dir / name));
  }

  static bool gone(long pid) {
    return test::eventually([&] { return !test::process_alive(pid); });
  }

  // Set for the program on top of the session's environment.
  std::vector<std::pair<std::string, std::string>> env;

  // The start has seen the engine answer and the window shows its page. The
  // window's colour alone does not say so: a window mapped before its page
  // has painted is light too; the web view asking the engine for the page
  // does.
  bool engine_page_shown() {
    return test::eventually([&] { return engine_page_loads() == 1; }, FIRST_START) &&
           test::eventually([&] { return shown() == Shown::light_page; }, 30s);
  }
};

TEST_F(EngineLife, AHangUpStopsTheEngineWithTheQuitRequest) {
  use_engine(test::engines::SERVING_WITH_TREE);
  ChildProcess program = start(env);
  ASSERT_TRUE(test::eventually([] { return probe_engine(); }, FIRST_START)) << bridge_log();
  auto tree = test::engine_descendants(dir.path());
  ASSERT_EQ(tree.size(), 2U);
  tree.push_back(*engine_pid());
  // The terminal the shell was started from is closed.
  EXPECT_EQ(stop(program, SIGHUP), 0);
  EXPECT_EQ(log_lines("quit requested"), 1U);
  for (const long pid : tree) {
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

// The X server goes away under the program (a remote session dropped, the
// display server crashed): the toolkit would end the program on the spot.
TEST_F(EngineLife, LosingTheDisplayStopsTheEngineWithTheQuitRequest) {
  use_engine(test::engines::SERVING_WITH_TREE);
  ChildProcess program = start(env);
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  auto tree = test::engine_descendants(dir.path());
  ASSERT_EQ(tree.size(), 2U);
  tree.push_back(*engine_pid());
  // Everything below the program: the engine's tree and the web view's own.
  const std::vector<long> below = descendants(program.id());
  if (!session.end_display()) {
    GTEST_SKIP() << "the display is not the session's own";
  }
  EXPECT_EQ(program.wait(30s), 1) << test::read_file(dir / "program.log");
  EXPECT_EQ(log_lines("quit requested"), 1U) << bridge_log();
  // The window's place is kept, as at a quit.
  EXPECT_TRUE(std::filesystem::exists(session.config_home() /
                                      "com.merrowdale.zorvane.desktop/window-state.json"));
  for (const long pid : tree) {
    EXPECT_TRUE(gone(pid)) << pid;
  }
  for (const long pid : below) {
    EXPECT_TRUE(gone(pid)) << pid << " " << command_name(pid);
  }
}

// npm builds part of its folder, starts a helper that ignores the polite
// signal, and waits; asked to stop, it leaves. Once a real npm is named in
// real-npm, it is that npm.
// clang-format off
constexpr std::string_view SLOW_NPM = R"SH(
[ -f ../real-npm ] && exec "$(cat ../real-npm)" "$@"
mkdir -p node_modules/zv-greeting
sh -c 'trap "" TERM; exec sleep 600' &
echo $! > ../npm-helper.tmp; mv ../npm-helper.tmp ../npm-helper.pid
trap 'exit 143' TERM
echo $$ > ../npm.tmp; mv ../npm.tmp ../npm.pid
while :; do sleep 1; done
)SH";
// clang-format on

TEST_F(EngineLife, QuittingDuringTheInstallLeavesNothingAndTheNextStartReachesTheEngine) {
  use_npm(SLOW_NPM);
  {
    ChildProcess program = start(env);
    const long npm = pid_in("npm.pid");
    const long helper = pid_in("npm-helper.pid");
    ASSERT_GT(npm, 0) << test::read_file(dir / "program.log");
    ASSERT_GT(helper, 0);
    EXPECT_EQ(stop(program, SIGTERM), 0);
    EXPECT_TRUE(gone(npm));
    EXPECT_TRUE(gone(helper));
    EXPECT_FALSE(fs::exists(dir / "engine/node_modules"));
    EXPECT_FALSE(engine_pid());
  }
  const std::string real_npm = session.run("command -v npm");
  ASSERT_FALSE(real_npm.empty());
  test::write_file(dir / "real-npm", real_npm.substr(0, real_npm.find('\n')));
  ChildProcess program = start(env);
  EXPECT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, FIRST_START))
      << bridge_log();
  EXPECT_TRUE(fs::is_directory(dir / "engine/node_modules/zv-greeting"));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST_F(EngineLife, NpmMissingShowsATailThatSaysSo) {
  fs::create_directories(dir / "bin");
  fs::create_symlink(test::node_program(), dir / "bin/node");
  env.emplace_back("PATH", (dir / "bin").string());
  ChildProcess program = start(env);
  const std::string reason =
      "npm was not found beside " + (dir / "bin/node").string() + " or on PATH.";
  ASSERT_TRUE(
      test::eventually([&] { return bridge_log().find(reason) != std::string::npos; }, FIRST_START))
      << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::splash; }, 30s));
  session.run("import -window root " + (dir / "npm-missing.png").string());
  EXPECT_FALSE(fs::exists(dir / "engine/node_modules"));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST_F(EngineLife, ATricklingEngineIsQuitWithinTheQuitBound) {
  use_engine(test::engines::TRICKLING);
  ChildProcess program = start(env);
  ASSERT_TRUE(test::eventually([] { return probe_engine(); }, FIRST_START)) << bridge_log();
  const long engine = *engine_pid();
  test::write_file(dir / "trickle", ""); // a byte every two seconds from now on
  const auto began = Clock::now();
  EXPECT_EQ(stop(program, SIGTERM), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  const Tuning product;
  EXPECT_LT(took, quit_bound(product) + product.stop_deadline + probe_bound(product) +
                      product.stop_exit_pause + product.stop_final_wait);
  std::printf("SIGTERM -> exit, trickling engine: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(gone(engine));
}

// The quit request gets no answer, so there is nothing to wait for beyond it.
// Prints the time until the program has exited, and until nothing of what
// ran below it (the engine, the web view's processes) runs any more.
TEST_F(EngineLife, AHungEngineIsEndedWithinTheQuitBound) {
  use_engine(test::engines::HANGING);
  ChildProcess program = start(env);
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  const std::vector<long> below = descendants(program.id());
  ASSERT_TRUE(engine_pid() && std::ranges::find(below, *engine_pid()) != below.end());
  test::write_file(dir / "hang", ""); // the next request, the quit request at the latest
  const auto began = Clock::now();
  const auto code = stop(program, SIGTERM);
  const auto exited = Clock::now();
  const bool all_gone = test::eventually([&] {
    return std::ranges::none_of(below, [](long pid) { return test::process_alive(pid); });
  });
  const auto ended = Clock::now();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(all_gone);
  EXPECT_EQ(log_lines("request POST /bridge/quit"), 1U) << bridge_log();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto took = duration_cast<milliseconds>(exited - began);
  const Tuning product;
  EXPECT_LT(took, quit_bound(product) + product.stop_deadline + probe_bound(product) +
                      product.stop_exit_pause + product.stop_final_wait);
  std::printf("SIGTERM -> exit, hung engine: %lld ms; every process gone: %lld ms\n",
              static_cast<long long>(took.count()),
              static_cast<long long>(duration_cast<milliseconds>(ended - began).count()));
}

// An engine slow to stop keeps the program waiting, but not the user: the
// window goes and the page's process ends while the engine is still asked.
TEST_F(EngineLife, QuittingHidesTheWindowAndEndsThePageWhileTheEngineStops) {
  use_engine(test::engines::HANGING);
  ChildProcess program = start(env);
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  const std::vector<long> pages = page_processes(program.id());
  ASSERT_FALSE(pages.empty());
  test::write_file(dir / "hang", ""); // the quit request goes unanswered
  ::kill(static_cast<pid_t>(program.id()), SIGTERM);
  const bool closed_first = test::eventually([&] {
    return visible_window().empty() &&
           std::ranges::none_of(pages, [](long pid) { return test::process_alive(pid); });
  });
  const bool program_still_running = program.has_exited() == false;
  EXPECT_TRUE(closed_first);
  EXPECT_TRUE(program_still_running); // still waiting for the engine
  EXPECT_EQ(program.wait(30s), 0);
  EXPECT_EQ(log_lines("request POST /bridge/quit"), 1U) << bridge_log();
}

// An answer that comes late, but within its limit, is waited for: the engine
// leaves by itself instead of being ended. The page's process, ended at the
// start of the quit, may signal the program meanwhile (the exchanges' unit
// tests make that certain).
TEST_F(EngineLife, AQuitAnsweredLateStillLetsTheEngineLeaveByItself) {
  use_engine(test::engines::SLOW_TO_ACKNOWLEDGE);
  ChildProcess program = start(env);
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  ASSERT_FALSE(page_processes(program.id()).empty());
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_EQ(log_lines("quit requested"), 1U) << bridge_log();
  EXPECT_EQ(log_lines("leaving by itself"), 1U) << bridge_log();
  EXPECT_FALSE(engine_pid());
}

TEST_F(EngineLife, AHungEngineIsAskedBeforeItIsEndedAndStartedAfresh) {
  use_engine(test::engines::HANGING);
  ChildProcess program = start(env);
  // Shown: the start has seen it answer, and the watchdog looks after it.
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  const long hung = *engine_pid();
  test::write_file(dir / "hang", "");
  ASSERT_TRUE(
      test::eventually([&] { return log_lines("engine started") == 2 && probe_engine(); }, NOTICED))
      << bridge_log();
  EXPECT_TRUE(gone(hung));
  const std::string log = bridge_log();
  const auto quit = log.find("request POST /bridge/quit");
  const auto signal = log.find("asked to stop");
  ASSERT_NE(quit, std::string::npos) << log;
  ASSERT_NE(signal, std::string::npos) << log;
  EXPECT_LT(quit, signal);
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST_F(EngineLife, AnExitedEnginesWorkerOnThePortIsEndedBeforeTheRestart) {
  use_engine(test::engines::ORPHANING);
  ChildProcess program = start(env);
  // Shown: the start has seen it answer, and the watchdog looks after it.
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  test::write_file(dir / "crash", "");
  const long worker = pid_in("worker.pid", 30s);
  ASSERT_GT(worker, 0);
  ASSERT_TRUE(
      test::eventually([&] { return log_lines("engine started") == 2 && probe_engine(); }, NOTICED))
      << bridge_log();
  EXPECT_TRUE(gone(worker));
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_FALSE(engine_pid());
}

// Even root cannot create files in an immutable folder: the stand-in for a
// workspace that the system installed.
TEST_F(EngineLife, AWorkspaceTheUserCannotWriteLogsToTheStateFolder) {
  const test::TempDir state;
  env.emplace_back("XDG_STATE_HOME", state.path().string());
  // The libraries are in place, as a system install would leave them.
  const std::string npm = session.run("cd '" + (dir / "engine").string() +
                                      "' && npm ci --omit=dev --no-audit --no-fund 2>&1");
  ASSERT_TRUE(fs::is_directory(dir / "engine/node_modules")) << npm;
  test::write_file(dir / "program.log", ""); // the program's output goes here
  const std::string folder = "'" + dir.path().string() + "'";
  if (std::system(("chattr +i " + folder + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available on this file system";
  }
  ChildProcess program = start(env);
  const auto log = state / "zorvane-desktop/bridge.log";
  const bool loaded = test::eventually(
      [&] { return test::read_file(log).find("page /") != std::string::npos; }, FIRST_START);
  const bool shown_page = test::eventually([&] { return shown() == Shown::light_page; }, 30s);
  const auto code = stop(program, SIGTERM);
  std::system(("chattr -i " + folder).c_str());
  EXPECT_TRUE(loaded) << test::read_file(dir / "program.log");
  EXPECT_TRUE(shown_page);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(dir / ".zorvane"));
  EXPECT_EQ(fs::status(log.parent_path()).permissions(), fs::perms::owner_all);
}

// An engine slow to stop keeps a quitting program alive for seconds, its
// window already gone. A launch meanwhile is not lost: it waits for the
// quitting program to end and starts afresh, with an engine of its own (not
// the one being stopped).
struct SlowStop {
  std::string_view name;
  std::string_view engine;
  // Made in the workspace before the quit.
  std::string_view mark;
};

void PrintTo(const SlowStop& stop, std::ostream* out) {
  *out << stop.name;
}

class LaunchDuringAQuit : public EngineLife, public testing::WithParamInterface<SlowStop> {};

TEST_P(LaunchDuringAQuit, IsNotLostAndAProgramRunsAfterwards) {
  const SlowStop& slow = GetParam();
  use_engine(slow.engine);
  ChildProcess first = start(env);
  ASSERT_TRUE(engine_page_shown()) << bridge_log();
  const long stopped_engine = *engine_pid();
  test::write_file(dir / slow.mark, "");
  ::kill(static_cast<pid_t>(first.id()), SIGTERM);
  // The quit has begun: the window goes before the engine is stopped.
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  ASSERT_EQ(first.has_exited(), false) << "the engine was stopped too fast for this case";

  ChildProcess second = start(env);
  EXPECT_EQ(first.wait(30s), 0);
  // Handed over to a program that then ended, it would have exited 0 with
  // nothing running: it is the one instance now.
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto engine = engine_pid();
        return second.has_exited() != false || (engine && *engine != stopped_engine &&
                                                probe_engine() && shown() == Shown::light_page);
      },
      FIRST_START))
      << bridge_log();
  EXPECT_EQ(second.has_exited(), false) << test::read_file(dir / "program.log");
  EXPECT_FALSE(test::process_alive(stopped_engine));
  EXPECT_EQ(log_lines("engine started"), 2U) << bridge_log();
  EXPECT_EQ(log_lines("page /\n"), 2U) << bridge_log();
  // The instance lock is the program's alone: nothing it started holds it on.
  for (const long pid : descendants(second.id())) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      EXPECT_EQ(target.find("com.merrowdale.zorvane.desktop-"), std::string::npos)
          << command_name(pid) << " holds " << target;
    }
  }
  fs::remove(dir / slow.mark);
  EXPECT_EQ(stop(second, SIGTERM), 0) << test::read_file(dir / "program.log");
}

INSTANTIATE_TEST_SUITE_P(
    SlowStops, LaunchDuringAQuit,
    testing::Values(
        // The quit request goes unanswered until its limit.
        SlowStop{"QuitUnanswered", test::engines::HANGING, "hang"},
        // The quit is acknowledged, and the engine answers on until it is
        // ended: a launch that looked at the port would find it serving.
        SlowStop{"AcknowledgedButServingOn", test::engines::SERVING_WITH_TREE, "stay"}),
    [](const testing::TestParamInfo<SlowStop>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv
