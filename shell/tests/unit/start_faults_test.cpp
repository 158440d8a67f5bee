// A start cut short: quitting during the install or just before the launch,
// an install that fails, stalls or was interrupted, npm missing. Real
// processes; npm is a small shell script beside a real Node.js.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/bridge_log.h"
#include "engine/install.h"
#include "engine/launch.h"
#include "engine/loopback.h"
#include "engine/status.h"
#include "engine/stop.h"
#include "support/engines.h"
#include "support/fake_toolkit.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::write_file;
using Scripts = std::vector<std::string>;

class StartCutShort : public testing::Test {
protected:
  void SetUp() override {
    tuning.port = test::free_port();
    tuning.probe_receive = 300ms;
    tuning.ready_timeout = 10s;
    tuning.ready_pace = 50ms;
    tuning.polite_grace = 1s;
    write_file(workspace / "bridge.js", test::engines::SERVING);
    write_file(engine / "package.json", "{}");
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_symlink(test::node_program(), dir / "bin/node");
  }
  void TearDown() override {
    if (shell) {
      stop_engine(*app.shell());
    }
  }

  void npm(std::string_view script) {
    write_file(dir / "bin/npm", "#!/bin/sh\n" + std::string(script));
    std::filesystem::permissions(dir / "bin/npm", std::filesystem::perms::owner_all);
  }

  void make_shell() {
    shell = std::make_shared<Shell>(
        tuning, Searches{[this] { return std::optional(workspace); }, [this] { return node(); }});
    app.reset(shell);
    app.window->set_url(test::splash_address());
  }
  void run() {
    make_shell();
    start_engine(app, shell);
  }
  // The node search, where a test may step in.
  std::function<std::optional<std::filesystem::path>()> node = [this] {
    return std::optional(dir / "bin/node");
  };

  long pid_in(std::string_view name) {
    if (!test::eventually([&] { return std::filesystem::exists(dir / name); })) {
      return -1;
    }
    return std::stol(test::read_file(dir / name));
  }
  std::string log() { return test::read_file(bridge_log_path(workspace)); }
  bool libraries_left() { return std::filesystem::exists(engine / "node_modules"); }
  static std::string status(std::string_view stage, std::string_view message) {
    return status_script(stage, message);
  }

  test::TempDir dir;
  std::filesystem::path workspace = dir / "ws";
  std::filesystem::path engine = workspace / "engine";
  Tuning tuning;
  ShellRef shell;
  test::FakeToolkit app;
};

// npm builds part of its folder, starts a helper that ignores the polite
// signal, and waits; asked to stop, it says so and leaves. The shell runs
// the trap only between sleeps, so they stay well inside the polite grace.
constexpr std::string_view SLOW_NPM = R"(mkdir -p node_modules/zv-greeting
sh -c 'trap "" TERM; exec sleep 600' &
echo $! > ../../npm-helper.tmp; mv ../../npm-helper.tmp ../../npm-helper.pid
trap 'echo "npm asked to stop"; exit 143' TERM
echo $$ > ../../npm.tmp; mv ../../npm.tmp ../../npm.pid
while :; do sleep 0.1; done
)";

TEST_F(StartCutShort, QuittingDuringTheInstallEndsItsTreeAndKeepsNoLibraries) {
  npm(SLOW_NPM);
  make_shell();
  std::thread start([&] { start_engine(app, shell); });
  const long npm_pid = pid_in("npm.pid");
  const long helper = pid_in("npm-helper.pid");
  ASSERT_GT(npm_pid, 0);
  ASSERT_GT(helper, 0);
  stop_engine(*app.shell());
  EXPECT_FALSE(test::process_alive(npm_pid));
  // Killed with its group; the kernel finishes it a moment later.
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(helper); }));
  EXPECT_NE(log().find("npm asked to stop"), std::string::npos) << log(); // asked first
  EXPECT_FALSE(libraries_left());
  start.join();
  // The start stands down without an error for a page that is going away.
  EXPECT_EQ(app.window->scripts(), (Scripts{status(stage::STARTING, MSG_STARTING),
                                            status(stage::STARTING, MSG_FIRST_START)}));
  EXPECT_FALSE(shell->launched);
  EXPECT_TRUE(app.window->navigations().empty());
}

// npm has finished well, and the quit comes before the start has looked:
// what it built is kept, and the next start does not install again.
TEST_F(StartCutShort, AnInstallThatSucceededJustBeforeTheQuitIsKept) {
  tuning.ready_pace = 3s; // the start looks long after npm is done
  npm("mkdir -p node_modules/zv-greeting\necho $$ > ../../npm.tmp; mv ../../npm.tmp "
      "../../npm.pid\n");
  make_shell();
  std::thread start([&] { start_engine(app, shell); });
  const long npm_pid = pid_in("npm.pid");
  const bool finished =
      npm_pid > 0 && test::eventually([&] { return !test::process_alive(npm_pid); });
  stop_engine(*app.shell());
  start.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(libraries_left());
  EXPECT_FALSE(needs_install(engine));
}

TEST_F(StartCutShort, AnUnfinishedInstallLeavesNoLibrariesAndTheNextStartInstallsAgain) {
  const struct {
    const char* name;
    std::string_view npm;
  } cases[] = {
      {"fails", "mkdir -p node_modules/zv-greeting\necho 'npm ERR! network'\nexit 1\n"},
      {"cut off", SLOW_NPM},
  };
  tuning.install_timeout = 1500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "npm.pid");
    npm(c.npm);
    run();
    EXPECT_EQ(read_status(*shell).stage, "error");
    EXPECT_FALSE(libraries_left());
    EXPECT_FALSE(std::filesystem::exists(engine / INSTALL_MARKER));
    if (std::string(c.name) == "cut off") {
      EXPECT_FALSE(test::process_alive(pid_in("npm.pid")));
      const long helper = pid_in("npm-helper.pid");
      EXPECT_TRUE(test::eventually([&] { return !test::process_alive(helper); }));
    }
    EXPECT_TRUE(needs_install(engine));
  }
  npm("echo 'npm installed'\nmkdir -p node_modules/zv-greeting\n");
  run();
  EXPECT_EQ(app.window->navigations().size(), 1U) << log();
  EXPECT_TRUE(libraries_left());
  EXPECT_FALSE(std::filesystem::exists(engine / INSTALL_MARKER));
  EXPECT_FALSE(needs_install(engine));
}

// npm unpacks each package in turn; a write that fails on the way (a full
// disk) is a warning to it, "npm WARN tar TAR_ENTRY_ERROR ENOSPC: no space
// left on device", and it still ends with its summary and exit code 0
// (npm/cli#3526). Its lock file lists what it was to unpack
// (docs.npmjs.com, "package-lock.json": "packages", with "dev" and
// "optional" marking what --omit=dev and a failed optional build leave out).
constexpr std::string_view LOCK_FILE = R"({
  "name": "engine", "lockfileVersion": 3, "requires": true,
  "packages": {
    "": {"name": "engine", "dependencies": {"present": "1.0.0", "unpacked": "1.0.0"}},
    "node_modules/present": {"version": "1.0.0"},
    "node_modules/present/node_modules/nested": {"version": "2.0.0"},
    "node_modules/unpacked": {"version": "1.0.0"},
    "node_modules/tester": {"version": "1.0.0", "dev": true},
    "node_modules/fsevents": {"version": "2.3.3", "optional": true},
    "node_modules/either": {"version": "1.0.0", "devOptional": true}
  }
})";

TEST_F(StartCutShort, AnInstallNpmCallsASuccessWithAPackageMissingIsAFailure) {
  const std::string unpack = "unpack() { mkdir -p node_modules/$1 && "
                             "echo '{\"name\":\"'$1'\"}' > node_modules/$1/package.json; }\n"
                             "unpack present\nunpack present/node_modules/nested\n";
  const struct {
    const char* name;
    std::string npm;
    bool installed;
  } cases[] = {
      {"a package missing",
       unpack + "mkdir -p node_modules/unpacked\n"
                "echo 'npm WARN tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write' >&2\n"
                "echo 'added 3 packages in 1s'\nexit 0\n",
       false},
      {"every package there", unpack + "unpack unpacked\necho 'added 3 packages in 1s'\n", true},
  };
  write_file(engine / "package-lock.json", LOCK_FILE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    npm(c.npm);
    run();
    EXPECT_EQ(libraries_left(), c.installed);
    EXPECT_EQ(needs_install(engine), !c.installed);
    if (c.installed) {
      EXPECT_EQ(app.window->navigations().size(), 1U) << log();
      continue;
    }
    const Scripts pushed = app.window->scripts();
    ASSERT_EQ(pushed.size(), 3U);
    EXPECT_EQ(pushed[2],
              status(stage::ERROR,
                     std::string(MSG_INSTALL_FAILED) +
                         "\n\nnpm WARN tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write"
                         "\nadded 3 packages in 1s\nnpm reported success, but the install is not "
                         "complete (missing: node_modules/unpacked). A full disk can do this. The "
                         "libraries were removed; free some space, then press Try again."));
    EXPECT_FALSE(std::filesystem::exists(engine / INSTALL_MARKER));
    EXPECT_FALSE(shell->launched);
  }
}

TEST_F(StartCutShort, AnInstallThatWasInterruptedIsRunAgain) {
  // What a shell killed mid-install leaves: a partial folder and the marker.
  std::filesystem::create_directories(engine / "node_modules/half");
  write_file(engine / INSTALL_MARKER, "");
  ASSERT_TRUE(needs_install(engine));
  npm("echo 'npm installed'\nrm -rf node_modules\nmkdir -p node_modules/zv-greeting\n");
  run();
  EXPECT_NE(log().find("npm installed"), std::string::npos);
  EXPECT_EQ(app.window->navigations().size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(engine / INSTALL_MARKER));
}

// The npm of a shell killed mid-install runs on, holding the marker's lock
// (here a stand-in that holds it for a second). The next start's npm waits
// for it instead of tearing down what it builds; a quit meanwhile ends the
// wait at once.
class EarlierInstall : public StartCutShort {
protected:
  void start_earlier(std::string_view script) {
    auto marker = open_for_append(engine / INSTALL_MARKER);
    ASSERT_TRUE(marker && try_lock(*marker));
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", std::string(script)};
    request.folder = engine;
    request.held = &*marker;
    auto spawned = spawn_process(request);
    ASSERT_TRUE(spawned) << spawned.error().description;
    earlier.emplace(std::move(*spawned));
  } // our own handle closes: only the stand-in holds the lock now
  void TearDown() override {
    if (earlier) {
      earlier->end_tree();
      earlier->wait(5s);
    }
    StartCutShort::TearDown();
  }
  std::optional<ChildProcess> earlier;
};

TEST_F(EarlierInstall, IsWaitedForBeforeTheNextInstall) {
  // The stand-in ends once the test has seen the start wait for it.
  start_earlier("while [ ! -e ../../go ]; do sleep 0.05; done; echo ended > ../../earlier.ended");
  npm("cat ../../earlier.ended > ../../npm.saw 2>&1\nmkdir -p node_modules/zv-greeting\n");
  make_shell();
  std::thread start([&] { start_engine(app, shell); });
  const bool waited = test::eventually(
      [&] { return log().find("An earlier install is still running") != std::string::npos; });
  write_file(dir / "go", "");
  start.join();
  ASSERT_TRUE(waited) << log();
  EXPECT_EQ(test::read_file(dir / "npm.saw"), "ended\n");
  EXPECT_EQ(app.window->navigations().size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(engine / INSTALL_MARKER));
}

TEST_F(EarlierInstall, AQuitWhileWaitingEndsTheStart) {
  start_earlier("exec sleep 600");
  npm("echo npm ran > ../../npm.saw\n");
  make_shell();
  std::thread start([&] { start_engine(app, shell); });
  // Joined whatever is seen: a thread left running would end the test program.
  const bool waiting =
      test::eventually([&] { return log().find("An earlier install") != std::string::npos; });
  const auto asked = std::chrono::steady_clock::now();
  stop_engine(*app.shell());
  start.join();
  ASSERT_TRUE(waiting) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_FALSE(std::filesystem::exists(dir / "npm.saw"));
  EXPECT_EQ(app.window->navigations().size(), 0U);
}

TEST_F(StartCutShort, NpmMissingIsNamedInTheTail) {
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", (dir / "nothing-here").c_str(), 1);
  run();
  ::setenv("PATH", saved.c_str(), 1);
  const Scripts pushed = app.window->scripts();
  ASSERT_EQ(pushed.size(), 3U);
  EXPECT_EQ(pushed[2],
            status(stage::ERROR, std::string(MSG_INSTALL_FAILED) + "\n\nnpm was not found beside " +
                                     (dir / "bin/node").string() +
                                     " or on PATH. Install npm, then press Try again."));
}

// A workspace installed read-only (by the system, for every user) and
// without libraries: npm would only say it cannot make a folder, and the
// message would send the user to check the network.
TEST_F(StartCutShort, AnEngineFolderThatCannotBeWrittenIsNamedInsteadOfRunningNpm) {
  npm("touch \"$0.ran\"; exit 1\n");
  const test::Immutable locked(engine);
  if (!locked.set()) {
    GTEST_SKIP() << "this file system has no immutable flag";
  }
  run();
  const Scripts pushed = app.window->scripts();
  ASSERT_EQ(pushed.size(), 3U);
  EXPECT_EQ(pushed[2],
            status(stage::ERROR, std::string(MSG_INSTALL_FAILED) + "\n\nCannot write in " +
                                     engine.string() +
                                     ": Operation not permitted (os error 1). Install the "
                                     "libraries there as a user who can (npm ci --omit=dev), "
                                     "then press Try again."));
  EXPECT_FALSE(std::filesystem::exists(dir / "bin/npm.ran"));
  EXPECT_FALSE(shell->launched);
}

// A marker left by someone else that alone cannot be opened, in a folder
// that can be written: the install goes ahead without it.
TEST_F(StartCutShort, AMarkerThatAloneCannotBeOpenedDoesNotStopTheInstall) {
  npm("touch \"$0.ran\"; mkdir node_modules; exit 0\n");
  write_file(engine / INSTALL_MARKER, "");
  const test::Immutable locked(engine / INSTALL_MARKER);
  if (!locked.set()) {
    GTEST_SKIP() << "this file system has no immutable flag";
  }
  run();
  EXPECT_TRUE(std::filesystem::exists(dir / "bin/npm.ran"));
  EXPECT_TRUE(shell->launched) << app.window->scripts().back();
}

TEST_F(StartCutShort, NoEngineIsLaunchedOnceTheStopHasBegun) {
  std::filesystem::remove(engine / "package.json");
  node = [this] {
    stop_engine(*app.shell()); // the user quits while the start searches
    return std::optional(dir / "bin/node");
  };
  run();
  EXPECT_FALSE(shell->launched);
  EXPECT_FALSE(shell->child);
  EXPECT_FALSE(probe_engine(tuning));
  EXPECT_FALSE(std::filesystem::exists(bridge_log_path(workspace)) &&
               log().find("args ") != std::string::npos);
  EXPECT_EQ(app.window->scripts(), Scripts{status(stage::STARTING, MSG_STARTING)});
}

} // namespace
} // namespace zv
