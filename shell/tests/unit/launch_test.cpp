/*
 * Drives start_engine against real Node.js processes and small loopback servers, then checks the
 * statuses pushed to the window, its navigations, the shell's record and the bridge log. A test
 * first prepares the workspace, the tuning and what the two searches will find, then calls run(),
 * which builds a new shell from them and starts. Calling start_engine again on that same shell
 * plays a later Try again. The last tests turn to the [::1] side of the port, to the early look
 * that may run beside a start, and to the names the reference engine answers to.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "engine/locations.h"
#include "engine/loopback.h"
#include "engine/status.h"
#include "engine/stop.h"
#include "engine/watchdog.h"
#include "platform/socket.h"
#include "support/engines.h"
#include "support/fake_toolkit.h"
#include "support/loopback_server.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::write_file;
using Scripts = std::vector<std::string>;

// The searches given to the shell capture the fixture and read found_workspace and found_node when
// called, so a test steers a start by changing those members beforehand. Tests that need a start
// to fail by time shorten the limits before the shell is built.
class StartEngine : public testing::Test {
protected:
  void SetUp() override {
    tuning.port = test::free_port();
    tuning.probe_receive = 500ms;
    tuning.ready_timeout = 10s;
    tuning.ready_pace = 50ms;
    tuning.exit_grace = 300ms;
    app.window->set_url(test::splash_address());
  }
  // Some tests leave an engine running on purpose, so the child still on record is ended here. The
  // order matters: a serving engine does not exit by itself, and waiting first would only use up
  // the five seconds.
  void TearDown() override {
    std::lock_guard lock(shell->mutex);
    if (shell->child) {
      shell->child->end_tree();
      shell->child->wait(5s);
    }
  }

  void make_workspace(std::string_view bridge) { write_file(workspace / "bridge.js", bridge); }

  // The new shell carries no child, stage or flag over from an earlier run in the same test. The
  // toolkit has to be reset to it before the start, and that also empties the window's record:
  // after a second run(), statuses() lists that run alone.
  void run() {
    shell = std::make_shared<Shell>(
        tuning, Searches{[this] { return found_workspace; }, [this] { return found_node; }});
    app.reset(shell);
    app.window->set_url(test::splash_address());
    start_engine(app, shell);
  }

  // An engine folder still without libraries, and beside the Node.js found
  // an npm that runs this shell script.
  void needs_install_with_npm(std::string_view script) {
    make_workspace(test::engines::SERVING);
    // A package.json with no node_modules beside it is what makes the start install libraries.
    write_file(workspace / "engine/package.json", "{}");
    std::filesystem::create_directories(dir / "bin");
    // The link puts Node.js into a folder of the test's own, where the npm next to it can be the
    // script given here and not the machine's.
    std::filesystem::create_symlink(*found_node, dir / "bin/node");
    found_node = dir / "bin/node";
    write_file(dir / "bin/npm", "#!/bin/sh\n" + std::string(script));
    std::filesystem::permissions(dir / "bin/npm", std::filesystem::perms::owner_all);
  }

  Scripts statuses() { return app.window->scripts(); }
  // Expected statuses go through the same status_script as the shell's, so tests compare whole
  // scripts without repeating its escaping.
  static std::string status(std::string_view stage, std::string_view message) {
    return status_script(stage, message);
  }
  std::string starting() { return status(stage::STARTING, MSG_STARTING); }
  // What the CRASHING engine's start ends with: its last lines.
  std::string crashed() {
    // The message is the general sentence, an empty line, then the last six lines of the engine's
    // output.
    return status(stage::ERROR,
                  std::string(MSG_NOT_STARTED) + "\n\n" +
                      "Error: Cannot find module 'express'\n"
                      "    at Module._resolveFilename (node:internal/modules/cjs/loader:1)\n"
                      "    at Module._load (node:internal/modules/cjs/loader:2)\n"
                      "    at require (node:internal/modules/helpers:3)\n"
                      "    at bridge.js:2:1\n"
                      "Node.js v20");
  }

  // Members are initialised in the order declared: workspace needs dir, found_workspace needs
  // workspace, and app needs shell. Destruction runs the other way, so the folder outlives the
  // rest.
  test::TempDir dir;
  std::filesystem::path workspace = dir / "ws";
  Tuning tuning;
  std::optional<std::filesystem::path> found_workspace = workspace;
  std::optional<std::filesystem::path> found_node = test::node_program();
  ShellRef shell = std::make_shared<Shell>();
  test::FakeToolkit app{shell};
};

TEST_F(StartEngine, LaunchesWaitsAndShowsTheEnginePage) {
  make_workspace(test::engines::SERVING);
  run();
  // A start that succeeds pushes no closing status. Its result is the single navigation that
  // replaces the splash page.
  EXPECT_EQ(statuses(), Scripts{starting()});
  EXPECT_EQ(app.window->navigations(),
            Scripts{"http://localhost:" + std::to_string(tuning.port) + "/"});
  {
    std::lock_guard lock(shell->mutex);
    EXPECT_TRUE(shell->launched);
    EXPECT_FALSE(shell->starting);
    ASSERT_TRUE(shell->child);
    EXPECT_EQ(shell->child->has_exited(), false);
  }
  const std::string log = test::read_file(bridge_log_path(workspace));
  EXPECT_NE(log.find("args [\"" + (workspace / "bridge.js").string() + "\",\"--port\",\"" +
                     std::to_string(tuning.port) + "\"]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("cwd " + workspace.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("desktop 1\n"), std::string::npos) << log;
  // The colon right after the folder shows that the one holding Node.js comes first in the
  // engine's search path, with other entries after it.
  EXPECT_NE(log.find("path " + found_node->parent_path().string() + ":"), std::string::npos) << log;
}

// ZORVANE_HOME and HOME are taken as set, so the workspace and Node.js may
// be found relative to the working folder; the engine runs in its own.
TEST_F(StartEngine, AWorkspaceAndNodeFoundByRelativePathsStillStart) {
  make_workspace(test::engines::SERVING);
  found_workspace = std::filesystem::relative(workspace);
  found_node = std::filesystem::relative(*found_node);
  // Guards the test itself: with absolute paths here the rest would pass without trying anything.
  ASSERT_TRUE(found_workspace->is_relative() && found_node->is_relative());
  run();
  EXPECT_EQ(statuses(), Scripts{starting()});
  EXPECT_EQ(app.window->navigations().size(), 1U);
  const std::string log = test::read_file(bridge_log_path(workspace));
  // The script must be passed as an absolute path. The engine runs in the workspace, so a path
  // relative to the shell's folder would lead somewhere else from there.
  EXPECT_NE(log.find("args [\"" + (workspace / "bridge.js").string() + "\""), std::string::npos)
      << log;
}

TEST_F(StartEngine, EngineAlreadyAnsweringIsShownNotAdopted) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; });
  tuning.port = engine.port();
  // With no workspace to find, the start can only succeed by noticing the answering engine before
  // it searches.
  found_workspace.reset();
  run();
  EXPECT_EQ(statuses(), Scripts{starting()});
  EXPECT_EQ(app.window->navigations().size(), 1U);
  std::lock_guard lock(shell->mutex);
  // The process was not spawned by this shell, so no child is recorded and launched stays false,
  // though the page is shown.
  EXPECT_FALSE(shell->launched);
  EXPECT_FALSE(shell->child);
  EXPECT_EQ(shell->stage, "starting");
}

TEST_F(StartEngine, NothingFound) {
  const struct {
    bool workspace;
    bool node;
    std::string_view stage;
    std::string_view message;
  } cases[] = {
      {false, true, stage::MISSING, MSG_MISSING},
      {true, false, stage::NONODE, MSG_NONODE},
  };
  make_workspace(test::engines::SERVING);
  for (const auto& c : cases) {
    if (!c.workspace) {
      found_workspace.reset();
    }
    if (!c.node) {
      // The rows build on each other: the first cleared the workspace, so the second puts it back
      // before clearing Node.js. Otherwise it would meet the missing workspace again.
      found_workspace = workspace, found_node.reset();
    }
    run();
    EXPECT_EQ(statuses(), (Scripts{starting(), status(c.stage, c.message)}));
    // A start that finds too little to run leaves no folder behind in the workspace.
    EXPECT_FALSE(std::filesystem::exists(workspace / ".zorvane"));
    EXPECT_FALSE(shell->launched);
    // The flag must be cleared on failure as well, since a shell with starting set refuses further
    // starts.
    EXPECT_FALSE(shell->starting);
  }
}

TEST_F(StartEngine, BridgeScriptThatIsAFolderMeansMissing) {
  std::filesystem::create_directories(workspace / "bridge.js");
  ::setenv("ZORVANE_HOME", workspace.c_str(), 1);
  found_workspace = find_workspace();
  ::unsetenv("ZORVANE_HOME");
  // Claims only that this folder is not chosen. The search may still find another workspace or
  // none, depending on the machine.
  EXPECT_NE(found_workspace, workspace);
}

TEST_F(StartEngine, EngineThatExitsAtOnceShowsItsLastLines) {
  make_workspace(test::engines::CRASHING);
  run();
  EXPECT_EQ(statuses(), (Scripts{starting(), crashed()}));
  std::lock_guard lock(shell->mutex);
  EXPECT_TRUE(shell->launched);
  ASSERT_TRUE(shell->child); // kept until the watchdog sees the exit
  EXPECT_EQ(shell->child->has_exited(), true);
}

// The watchdog keeps reaping exited engines while a start waits; one that
// takes the crashed engine out of the record first must not swallow the
// start's message (the splash page stayed on "Starting" until the watchdog
// gave up on the engine, 21 s later).
TEST_F(StartEngine, AnEngineReapedByTheWatchdogStillShowsItsLastLines) {
  make_workspace(test::engines::CRASHING);
  // With 400 ms between the start's looks and 2 ms between the watchdog's polls, some 200 polls
  // fit into one pause, so the watchdog is all but certain to see the exit first.
  tuning.ready_pace = 400ms;
  tuning.poll_interval = 2ms;
  shell = std::make_shared<Shell>(
      tuning, Searches{[this] { return found_workspace; }, [this] { return found_node; }});
  app.reset(shell);
  app.window->set_url(test::splash_address());
  std::thread watching([this] { watchdog(app, shell); });
  start_engine(app, shell);
  // Has to come before the join, which would otherwise wait for a watchdog that nothing has told
  // to end.
  stop_engine(*app.shell()); // the watchdog ends at its next poll
  watching.join();
  EXPECT_EQ(statuses(), (Scripts{starting(), crashed()}));
}

TEST_F(StartEngine, NoAnswerInTimeLeavesTheProcessRunning) {
  make_workspace(test::engines::SILENT);
  tuning.ready_timeout = 800ms;
  run();
  const Scripts pushed = statuses();
  ASSERT_EQ(pushed.size(), 2U);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check; what follows "silent engine " is left open. In the raw string, \n is a backslash and an
  // n, as escaped in the script.
  EXPECT_EQ(
      pushed[1].rfind(
          R"(window.zvStatus&&window.zvStatus("error","Zorvane didn't start.\n\nsilent engine )",
          0),
      0U)
      << pushed[1];
  std::lock_guard lock(shell->mutex);
  ASSERT_TRUE(shell->child);
  EXPECT_TRUE(test::process_alive(shell->child->id()));
}

// An engine that needs longer than the wait is still coming up: Try again
// waits for that same engine once more instead of ending it for another,
// which would have to start its work all over.
TEST_F(StartEngine, TryAgainWaitsOnceMoreForAnEngineStillWarmingUp) {
  make_workspace(test::engines::WARMING);
  tuning.ready_timeout = 1500ms;
  run();
  ASSERT_EQ(read_status(*shell).stage, "error");
  // Listening, however long Node took to get there: only the warming is left.
  ASSERT_TRUE(test::eventually([&] { return port_taken(tuning); }));
  long first = -1;
  {
    std::lock_guard lock(shell->mutex);
    ASSERT_TRUE(shell->child);
    first = shell->child->id();
  }
  // The file appears 300 ms into a second wait of 1500 ms, so the answer comes while start_engine
  // is already waiting for it.
  std::thread warm([&] {
    std::this_thread::sleep_for(300ms);
    write_file(workspace / "warm", "");
  });
  start_engine(app, shell);
  // Joined before the checks, because destroying a thread that is still joinable ends the whole
  // program.
  warm.join();
  EXPECT_EQ(app.window->navigations().size(), 1U) << statuses().back();
  // One start line in the log and an unchanged process id together show that no second engine was
  // launched, not even briefly.
  EXPECT_EQ(
      test::lines_starting_with(test::read_file(bridge_log_path(workspace)), "engine started"), 1U);
  std::lock_guard lock(shell->mutex);
  ASSERT_TRUE(shell->child);
  EXPECT_EQ(shell->child->id(), first);
}

// Found answering at a later Try again, the engine is shown and no longer
// counts as one still coming up: should it hang later, the Try again after
// that replaces it instead of waiting for it once more.
TEST_F(StartEngine, AnEngineFoundAnsweringLaterIsNoLongerASlowOne) {
  make_workspace(test::engines::WARMING);
  tuning.ready_timeout = 500ms;
  run();
  ASSERT_EQ(read_status(*shell).stage, "error");
  ASSERT_TRUE(shell->slow_engine);
  write_file(workspace / "warm", "");
  start_engine(app, shell);
  EXPECT_EQ(app.window->navigations().size(), 1U);
  std::lock_guard lock(shell->mutex);
  EXPECT_FALSE(shell->slow_engine);
}

TEST_F(StartEngine, ForeignServerOnThePortIsNotTheEngine) {
  test::LoopbackServer foreign(
      [](std::size_t) { return test::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}; });
  // The reply is a proper 200 but lacks the engine's mark, so the start goes on to launch its own
  // bridge. That one finds the port occupied, and its complaint ends up in the message.
  tuning.port = foreign.port();
  std::filesystem::create_directories(workspace);
  std::filesystem::copy_file(test::example_workspace() / "bridge.js", workspace / "bridge.js",
                             std::filesystem::copy_options::none);
  run();
  const Scripts pushed = statuses();
  ASSERT_EQ(pushed.size(), 2U);
  EXPECT_NE(pushed[1].find("Zorvane didn't start.\\n\\n"), std::string::npos) << pushed[1];
  EXPECT_NE(pushed[1].find("already in use"), std::string::npos) << pushed[1];
  EXPECT_TRUE(app.window->navigations().empty());
}

TEST_F(StartEngine, StartFailuresNameTheError) {
  make_workspace(test::engines::SERVING);
  write_file(workspace / ".zorvane", "not a folder");
  run();
  EXPECT_EQ(statuses(), (Scripts{starting(), status(stage::ERROR, "Couldn't start Zorvane: Not a "
                                                                  "directory (os error 20)")}));

  // With the plain file gone, the second run gets past .zorvane and fails one step later, at
  // spawning an existing file that has no execute permission. Error 20 becomes error 13.
  std::filesystem::remove(workspace / ".zorvane");
  found_node = dir / "not-executable";
  write_file(*found_node, "");
  run();
  EXPECT_EQ(statuses(),
            (Scripts{starting(), status(stage::ERROR, "Couldn't start Zorvane: "
                                                      "Permission denied (os error 13)")}));
  EXPECT_FALSE(shell->launched);
  EXPECT_FALSE(shell->child);
}

TEST_F(StartEngine, RefusesWhileStartingOrQuitting) {
  make_workspace(test::engines::SERVING);
  for (const bool quitting : {false, true}) {
    shell = std::make_shared<Shell>(tuning);
    app.reset(shell);
    // Exactly one flag is set in each pass: starting in the first, quitting in the second. Either
    // must be enough to refuse, without a status or any other call to the window.
    shell->starting = !quitting;
    shell->quitting = quitting;
    start_engine(app, shell);
    EXPECT_TRUE(app.window->calls().empty());
    EXPECT_EQ(read_status(*shell).stage, "");
  }
}

TEST_F(StartEngine, FailedInstallShowsTheLogTail) {
  needs_install_with_npm("echo \"npm $*\"\necho \"in $(pwd)\"\n"
                         "for i in 1 2 3 4 5; do echo \"npm ERR! line $i\"; done\n"
                         "echo '   ' >&2\nexit 1\n");
  run();
  // The script prints seven lines with text and then a blank one. The blank one is dropped and six
  // are kept, so the "npm ci" line falls off and the tail begins with the folder.
  const std::string tail = "in " + (workspace / "engine").string() +
                           "\nnpm ERR! line 1\nnpm ERR! line 2\nnpm ERR! line 3\n"
                           "npm ERR! line 4\nnpm ERR! line 5";
  EXPECT_EQ(statuses(),
            (Scripts{starting(), status(stage::STARTING, MSG_FIRST_START),
                     status(stage::ERROR, std::string(MSG_INSTALL_FAILED) + "\n\n" + tail)}));
  const std::string log = test::read_file(bridge_log_path(workspace));
  // The shell's start line, then npm's own output.
  EXPECT_EQ(log.rfind(std::string(RUN_LINE_START) + "the library install at ", 0), 0U) << log;
  // Finding the text at the position of the log's first line break means it is exactly the second
  // line.
  EXPECT_EQ(log.find("\nnpm ci --omit=dev --no-audit --no-fund\n"), log.find('\n')) << log;
  EXPECT_FALSE(shell->launched);
}

TEST_F(StartEngine, AStalledInstallIsCutOffAndEnded) {
  // exec puts sleep in the shell's place under the same process id, so the number printed by $$
  // names the process that must be gone later.
  needs_install_with_npm("echo \"fetching $$\"\nexec sleep 600\n");
  tuning.install_timeout = 1s;
  run();
  const Scripts pushed = statuses();
  ASSERT_EQ(pushed.size(), 3U);
  EXPECT_NE(pushed[2].find("Couldn't install the engine's libraries."), std::string::npos);
  const std::string log = test::read_file(bridge_log_path(workspace));
  // "fetching " is nine characters long, so the number starts nine past the match; stol stops at
  // the line break after it.
  const long npm = std::stol(log.substr(log.find("fetching ") + 9));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(npm); }));
  EXPECT_FALSE(shell->launched);
}

TEST_F(StartEngine, ExistingLibrariesAreNotInstalledAgain) {
  make_workspace(test::engines::SERVING);
  write_file(workspace / "engine/package.json", "{}");
  // An empty folder will do: its existence decides, not what is in it.
  std::filesystem::create_directories(workspace / "engine/node_modules");
  run();
  EXPECT_EQ(statuses(), Scripts{starting()});
  EXPECT_EQ(app.window->navigations().size(), 1U);
}

TEST_F(StartEngine, FirstStartRunsTheRealInstall) {
  test::copy_example_workspace(workspace);
  run();
  // Once the install is done, the ordinary starting message is pushed again, so the window does
  // not keep speaking of the install while the engine comes up.
  EXPECT_EQ(statuses(), (Scripts{starting(), status(stage::STARTING, MSG_FIRST_START), starting()}))
      << test::read_file(bridge_log_path(workspace));
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "engine/node_modules/zv-greeting"));
  EXPECT_EQ(app.window->navigations().size(), 1U);
  EXPECT_TRUE(shell->launched);
}

// The window asks for "localhost", which it may look for at [::1] first. A
// stranger there that answers as the engine does is a stranger still.
TEST_F(StartEngine, AStrangerAtTheIpv6LoopbackKeepsTheEnginePageHidden) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; });
  tuning.port = engine.port();
  test::Ipv6Stranger stranger(tuning.port);
  if (!stranger.listening()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  make_workspace(test::engines::SERVING);
  run();
  EXPECT_EQ(statuses(), (Scripts{starting(), status(stage::ERROR, MSG_LOOPBACK_TAKEN)}));
  EXPECT_TRUE(app.window->navigations().empty());
  EXPECT_FALSE(shell->launched);
  // The stranger is noticed without a single connection being made to it, so it learns nothing
  // from the shell.
  EXPECT_EQ(stranger.connections(), 0U);
}

// Node listens at every address when given no host, so the engine has the
// port at [::1] too: it starts, is shown, and the early look finds it, as an
// engine of two listeners in one program is.
TEST_F(StartEngine, AnEngineListeningAtEveryAddressStartsAndIsShown) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    GTEST_SKIP() << "no IPv6 here";
  }
  ::close(probe);
  const std::string every_address = [] {
    std::string bridge(test::engines::SERVING);
    const auto host = bridge.find(".listen(port, '127.0.0.1')");
    // Should the engine script no longer contain that call, find returns npos and replace throws,
    // so the test fails instead of quietly running the unchanged script.
    return bridge.replace(host, std::string_view(".listen(port, '127.0.0.1')").size(),
                          ".listen(port)");
  }();
  make_workspace(every_address);
  run();
  EXPECT_EQ(statuses(), Scripts{starting()}) << test::read_file(bridge_log_path(workspace));
  EXPECT_EQ(app.window->navigations().size(), 1U);

  // The same engine found by a fresh shell's early look and start, with no
  // hold of its own possible.
  Shell fresh(tuning);
  EXPECT_TRUE(engine_already_answering(fresh));
  // The engine itself has the port at [::1], so the shell cannot hold it and must still say yes.
  EXPECT_FALSE(fresh.ipv6_loopback);

  const std::uint16_t port = test::free_port();
  SpawnRequest request;
  request.program = test::node_program();
  // With -e there is no script path among the arguments, so the port is process.argv[1] and not
  // [2].
  request.args = {"-e", R"JS(
const http = require('http');
const port = Number(process.argv[1]);
const serve = (req, res) => { res.writeHead(200, {'zv-version': 'test'}); res.end('engine'); };
http.createServer(serve).listen(port, '127.0.0.1');
http.createServer(serve).listen(port, '::1');
)JS",
                  std::to_string(port)};
  auto other = spawn_process(request);
  ASSERT_TRUE(other);
  Tuning look = tuning;
  look.port = port;
  ASSERT_TRUE(test::eventually([&] { return probe_engine(look); }));
  Shell second(look);
  EXPECT_TRUE(test::eventually([&] { return engine_already_answering(second); }));
  // TearDown knows only the child of the fixture's shell, so this process is ended by hand.
  other->end_tree();
  other->wait(5s);
}

TEST_F(StartEngine, NobodyCanTakeTheIpv6LoopbackOnceItStarted) {
  make_workspace(test::engines::SERVING);
  run();
  ASSERT_EQ(app.window->navigations().size(), 1U);
  test::LoopbackServer late([](const std::string&) { return test::Reply{test::engine_reply()}; },
                            tuning.port, test::Loopback::ipv6);
  EXPECT_FALSE(late.listening());
  // Connections there are refused, so a client falls back to 127.0.0.1.
  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(tuning.port);
  address.sin6_addr = in6addr_loopback;
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Read before the close, which may overwrite errno.
  const int error = errno;
  ::close(client);
  EXPECT_NE(connected, 0);
  EXPECT_TRUE(error == ECONNREFUSED || error == EADDRNOTAVAIL || error == ENETUNREACH) << error;
  // A second start keeps what the first one holds.
  start_engine(app, shell);
  // Still STARTING and not ERROR: the shell recognises the port at [::1] as its own hold and does
  // not report it as taken.
  EXPECT_EQ(read_status(*shell).stage, stage::STARTING);
}

// The look taken before the window exists: only our engine's answer, and
// only with the [::1] side held, may open the window on the engine page.
TEST_F(StartEngine, TheEarlyLookSaysYesOnlyForAnEngineWithTheLoopbackHeld) {
  struct Case {
    const char* what;
    std::optional<std::string> reply; // nothing listening when absent
    bool stranger_at_ipv6;
    bool answering;
  };
  // The second and fourth rows differ only in the stranger, so the change from yes to no comes
  // from [::1] alone.
  const Case cases[] = {
      {"nothing on the port", std::nullopt, false, false},
      {"the engine", test::engine_reply(), false, true},
      {"a stranger without the mark", "HTTP/1.0 200 OK\r\n\r\nhello", false, false},
      {"the engine, a stranger at [::1]", test::engine_reply(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<test::LoopbackServer> engine;
    Tuning look = tuning;
    look.port = test::free_port();
    if (c.reply) {
      engine.emplace([reply = *c.reply](std::size_t) { return test::Reply{reply}; });
      look.port = engine->port();
    }
    std::optional<test::Ipv6Stranger> stranger;
    if (c.stranger_at_ipv6) {
      stranger.emplace(look.port);
      if (!stranger->listening()) {
        continue; // no IPv6 loopback here
      }
    }
    Shell fresh(look);
    EXPECT_EQ(engine_already_answering(fresh), c.answering);
    if (stranger) {
      EXPECT_EQ(stranger->connections(), 0U);
    }
  }
}

// A page that points a name of its own at 127.0.0.1 must not reach the engine.
// The early look runs beside the start; asking at the same moment, each must
// see our own hold, never take it for a stranger's.
TEST_F(StartEngine, TheEarlyLookAndTheStartAskingAtOnceBothSeeTheEngine) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; });
  Tuning look = tuning;
  look.port = engine.port();
  {
    // The block ends this shell before the rounds begin, since each round's own shell must be able
    // to take the hold on the same port.
    Shell alone(look);
    ASSERT_TRUE(engine_already_answering(alone));
    if (!alone.ipv6_loopback) {
      GTEST_SKIP() << "no IPv6 loopback here";
    }
  }
  for (int round = 0; round < 200; ++round) {
    Shell fresh(look);
    // Neither thread goes on until both have arrived, which makes the two looks overlap. A clash
    // would not show in every round, hence the 200.
    std::latch both(2);
    // Each thread writes only its own element, and both are read after the join, so no lock is
    // needed.
    bool answered[2] = {false, false};
    const auto ask = [&](int who) {
      both.arrive_and_wait();
      answered[who] = engine_already_answering(fresh);
    };
    std::thread other(ask, 1);
    ask(0);
    other.join();
    ASSERT_TRUE(answered[0] && answered[1]) << "round " << round;
    ASSERT_TRUE(fresh.ipv6_loopback) << "round " << round;
  }
}

TEST_F(StartEngine, TheReferenceEngineAnswersOnlyItsOwnName) {
  test::copy_example_workspace(workspace);
  // An empty library folder is enough to keep this start from running the install.
  std::filesystem::create_directories(workspace / "engine/node_modules");
  run();
  ASSERT_TRUE(shell->launched) << test::read_file(bridge_log_path(workspace));
  const std::string port = std::to_string(tuning.port);
  // Sends the bytes as given, so a test can choose or omit the Host line. It reads until the
  // connection ends or the limit passes; with no reply the result is empty and matches no expected
  // status.
  const auto status_line = [&](const std::string& request) {
    auto socket = LoopbackSocket::connect(tuning.port, 2s);
    std::string reply;
    if (socket && socket->send_all(request)) {
      socket->set_receive_limit(2s);
      while (socket->receive_some(reply, 4096)) {
      }
    }
    return reply.substr(0, reply.find("\r\n"));
  };
  // Name and port must both fit, with letter case ignored. Were the port 40000, localhost:40000
  // would pass, while localhost:40001 and a bare localhost would get 421.
  const struct {
    std::string host_line;
    std::string status;
  } cases[] = {
      {"Host: localhost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: LocalHost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: rebound.example:" + port + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: localhost\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: localhost:" + std::to_string(tuning.port + 1) + "\r\n",
       "HTTP/1.1 421 Misdirected Request"},
      {"", "HTTP/1.1 421 Misdirected Request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_line("GET / HTTP/1.0\r\n" + c.host_line + "\r\n"), c.status) << c.host_line;
  }
  // Everything but the Host is in order here, so the refusal can only come from the name.
  EXPECT_EQ(status_line("POST /bridge/quit HTTP/1.0\r\nHost: rebound.example:" + port +
                        "\r\nx-zorvane: zorvane-desktop\r\nContent-Length: 2\r\n\r\n{}"),
            "HTTP/1.1 421 Misdirected Request");
  // A quit that was acted on after all would need a moment to end the engine; a probe sent at once
  // might still be answered.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(probe_engine(tuning));
}

TEST(FindOnSearchPath, SkipsRelativeEntries) {
  test::TempDir dir;
  write_file(dir / "bin/npm", "");
  write_file(dir / "npm", "");
  // The path has three entries: an empty one, "." and the absolute folder. The first two mean the
  // current folder, so using them would let the place the shell was started from decide which
  // program runs.
  EXPECT_EQ(find_on_search_path("npm", ":.:" + (dir / "bin").string()), dir / "bin/npm");
  EXPECT_EQ(find_on_search_path("npm", "relative:"), std::nullopt);
}

} // namespace
} // namespace zv
