// The page's own process under faults, from outside: killed once, killed
// each time it starts, killed at each point of its start (before it has told
// WebKit its id among them), unable to start for want of a graphics driver. The
// window shows the page again, or says that it keeps stopping instead of
// starting it for good, and never ends the program.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "e2e/desktop_fixture.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::page_processes;
using test::Shown;
namespace fs = std::filesystem;

constexpr auto FIRST_START = 90s;
// Long enough for a page that is started over and over to be seen so: such
// a page ends several times a second.
constexpr auto QUIET = 1500ms;

// The engine of these cases starts once the case says "go".
constexpr std::string_view HELD_BRIDGE = R"JS(
const fs = require('fs');
const wait = () => fs.existsSync('go') ? require('./recording-bridge.js') : setTimeout(wait, 50);
wait();
)JS";

class PageProcess : public test::Desktop {
protected:
  void SetUp() override {
    Desktop::SetUp();
    fs::rename(dir / "bridge.js", dir / "recording-bridge.js");
    test::write_file(dir / "bridge.js", HELD_BRIDGE);
  }

  void let_the_engine_start() { test::write_file(dir / "go", ""); }

  std::string program_log() { return test::read_file(dir / "program.log"); }
  // Every death the program noted, and those it gave up on (each of these
  // processes is killed or aborts: a crash to WebKit).
  std::size_t ends() {
    return test::lines_starting_with(program_log(), "Zorvane Desktop: the page's process ended");
  }
  std::size_t messages() {
    return test::lines_starting_with(
        program_log(), "Zorvane Desktop: the page's process ended (it crashed) and keeps ending");
  }

  // Distinct colours around the middle of the window: one where the window
  // stands empty, many where the message's text and button are drawn.
  std::size_t colours_in_the_middle() {
    const std::string window = visible_window();
    if (window.empty()) {
      return 0;
    }
    const std::string count = session.run(
        "eval $(xdotool getwindowgeometry --shell " + window + "); import -window " + window +
        " -crop 400x140+$((WIDTH / 2 - 200))+$((HEIGHT / 2 - 70)) -format %k info:");
    return count.empty() ? 0 : std::stoul(count);
  }
  bool message_shown() { return colours_in_the_middle() > 2 && shown() == Shown::other; }

  // Enter, as a user presses it, on the focused Try again.
  void press_try_again() {
    session.run("id=$(xdotool search --onlyvisible --classname \"^zorvane-desktop$\" | head -1);"
                " xdotool windowactivate --sync $id key --clearmodifiers Return");
  }

  // Kills each page process once it runs our page guard, until the window
  // has given up on `messages` pages: each death is one of a page on its
  // way. (Deaths earlier in a process's start are the cases further down.)
  bool kill_each_page_until(ChildProcess& program, std::size_t given_up) {
    std::atomic<bool> killing = true;
    std::thread killer([&] {
      while (killing) {
        for (const long pid : page_processes(program.id())) {
          const std::string maps = test::read_file("/proc/" + std::to_string(pid) + "/maps");
          if (maps.find("libzorvane-page-guard.so") != std::string::npos) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
          }
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    const bool left = test::eventually([&] { return messages() == given_up; }, FIRST_START);
    // Still killing: a page started again now would end again and be counted.
    std::this_thread::sleep_for(QUIET);
    killing = false;
    killer.join();
    return left;
  }
};

TEST_F(PageProcess, KilledOnceTheSamePageComesBack) {
  let_the_engine_start();
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, FIRST_START))
      << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  const std::vector<long> pages = page_processes(program.id());
  ASSERT_FALSE(pages.empty());
  for (const long pid : pages) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  EXPECT_TRUE(test::eventually([&] { return engine_page_loads() == 2; }, 30s)) << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  EXPECT_EQ(ends(), 1U) << program_log();
  EXPECT_EQ(program.has_exited(), false);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Left with the message on the splash page; Try again loads the splash page
// again. Left once more; then the engine answers, and the new page the
// shell asks for brings the page back without the user's help. Left on the
// engine page, Try again shows the engine page, not the page before it.
TEST_F(PageProcess, KilledEachTimeItIsLeftWithTheMessageUntilAnotherTry) {
  ChildProcess program = start();
  ASSERT_TRUE(kill_each_page_until(program, 1)) << program_log();
  EXPECT_EQ(ends(), 4U) << program_log();
  EXPECT_TRUE(test::eventually([&] { return page_processes(program.id()).empty(); }));
  EXPECT_TRUE(test::eventually([&] { return message_shown(); }, 30s));

  press_try_again();
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::splash; }, 30s));
  EXPECT_EQ(messages(), 1U);

  ASSERT_TRUE(kill_each_page_until(program, 2)) << program_log();
  EXPECT_EQ(ends(), 8U) << program_log();
  EXPECT_TRUE(test::eventually([&] { return message_shown(); }, 30s));
  let_the_engine_start();
  EXPECT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, FIRST_START))
      << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  EXPECT_EQ(messages(), 2U);

  ASSERT_TRUE(kill_each_page_until(program, 3)) << program_log();
  EXPECT_TRUE(test::eventually([&] { return message_shown(); }, 30s));
  const std::size_t loads = engine_page_loads();
  press_try_again();
  EXPECT_TRUE(test::eventually([&] { return engine_page_loads() == loads + 1; }, 30s))
      << bridge_log();
  EXPECT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Every page's process aborts at once: another try meets the same fault
// and is left again, as fast, with the program running all the while.
TEST_F(PageProcess, WithoutAGraphicsDriverTheWindowSaysSoInsteadOfStartingItForGood) {
  if (const auto node = test::gpu_render_node()) {
    GTEST_SKIP() << "this machine has a GPU, which the program itself may draw with: " << *node;
  }
  ChildProcess program = start({{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent"}});
  ASSERT_TRUE(test::eventually([&] { return messages() == 1; }, FIRST_START)) << program_log();
  EXPECT_TRUE(test::eventually([&] { return message_shown(); }, 30s));
  std::this_thread::sleep_for(QUIET);
  EXPECT_EQ(ends(), 4U) << program_log();

  press_try_again();
  EXPECT_TRUE(test::eventually([&] { return messages() == 2; }, 30s));
  EXPECT_TRUE(test::eventually([&] { return message_shown(); }, 30s));
  std::this_thread::sleep_for(QUIET);
  EXPECT_EQ(program.has_exited(), false) << program_log();
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_EQ(ends(), 8U) << program_log();
}

// Where in a page process's start it is killed.
enum class Moment {
  // Caught as it starts and frozen, then killed while it has not yet told
  // WebKit its id: WebKit's launcher, left with nothing to read, would end
  // the whole program.
  before_it_tells_its_id,
  // Once it runs the page guard: its page is on its way.
  once_its_page_guard_runs,
  // As the engine is asked for the page the process is loading.
  as_the_engine_is_asked,
};

struct StartDeath {
  std::string_view name;
  bool engine_answers; // from the start; otherwise the window stays on the splash page
  // One kill for each page process started, in order: the first, then the one
  // the reload after its death starts, and so on.
  std::vector<Moment> kills;
  // What the window shows at the end: the page again, or the message.
  bool message;
};

// For the cases' names in the test log.
void PrintTo(const StartDeath& death, std::ostream* out) {
  *out << death.name;
}

class PageProcessStart : public PageProcess {
protected:
  // The program's own children, read from the threads' lists: faster than
  // walking the process table, so a process is caught in its first moments.
  static std::vector<long> children(long program) {
    std::vector<long> found;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(program) + "/task", error)) {
      std::istringstream ids(test::read_file(task.path() / "children"));
      for (long pid = 0; ids >> pid;) {
        found.push_back(pid);
      }
    }
    return found;
  }

  static bool stopped(long pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  }

  // WebKit hands each page process a socket for its id as its last argument;
  // the process closes it once it has written its id there.
  static bool has_told_its_id(long pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string arguments = test::read_file(proc + "/cmdline");
    while (!arguments.empty() && arguments.back() == '\0') {
      arguments.pop_back();
    }
    const std::string socket = arguments.substr(arguments.rfind('\0') + 1);
    return !fs::is_symlink(proc + "/fd/" + socket);
  }

  // Kills the program's page processes (or the WebKit processes named
  // `process`) as the case says, one for each start in order; for each kill,
  // whether the process had not yet told its id.
  std::vector<bool> kill_at_each_start(ChildProcess& program, const std::vector<Moment>& kills,
                                       std::string_view process = "WebKitWebProces") {
    std::vector<bool> early;
    std::vector<long> seen;
    std::atomic<bool> done = false;
    std::thread killer([&] {
      const auto limit = std::chrono::steady_clock::now() + FIRST_START;
      for (const Moment moment : kills) {
        long pid = 0;
        while (pid == 0 && std::chrono::steady_clock::now() < limit &&
               program.has_exited() == false) {
          for (const long child : children(program.id())) {
            if (std::ranges::find(seen, child) == seen.end() &&
                test::command_name(child).starts_with(process)) {
              pid = child;
              seen.push_back(child);
              break;
            }
          }
          if (pid == 0) {
            std::this_thread::sleep_for(1ms);
          }
        }
        if (pid == 0) {
          return;
        }
        if (moment == Moment::before_it_tells_its_id) {
          ::kill(static_cast<pid_t>(pid), SIGSTOP);
          // Caught inside its exec, it stops only on the way out of it, its
          // arguments in place by then.
          test::eventually([&] { return stopped(pid); });
          early.push_back(!has_told_its_id(pid));
        } else {
          const auto ready = [&] {
            return moment == Moment::as_the_engine_is_asked
                       ? engine_page_loads() >= 1
                       : test::read_file("/proc/" + std::to_string(pid) + "/maps")
                                 .find("libzorvane-page-guard.so") != std::string::npos;
          };
          while (!ready() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
          }
          early.push_back(!has_told_its_id(pid));
        }
        // The next start is one that comes after this death.
        std::ranges::copy(children(program.id()), std::back_inserter(seen));
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
      done = true;
    });
    test::eventually([&] { return done.load(); }, FIRST_START + 10s);
    killer.join();
    return early;
  }

  // Waits for `done`, or ends at once should the program end instead.
  static bool running_and(ChildProcess& program, const std::function<bool()>& done,
                          std::chrono::seconds limit) {
    return test::eventually([&] { return program.has_exited() != false || done(); }, limit) &&
           program.has_exited() == false;
  }
};

class PageProcessStartPoint : public PageProcessStart,
                              public testing::WithParamInterface<StartDeath> {};

TEST_P(PageProcessStartPoint, KilledThereTheProgramRunsOnAndShowsThePageAgain) {
  const StartDeath& death = GetParam();
  if (death.engine_answers) {
    let_the_engine_start();
  }
  ChildProcess program = start();
  const std::vector<bool> early = kill_at_each_start(program, death.kills);
  ASSERT_EQ(early.size(), death.kills.size()) << program_log();
  // The case's premise: these kills came before WebKit heard from the process.
  for (std::size_t at = 0; at < early.size(); ++at) {
    if (death.kills[at] == Moment::before_it_tells_its_id) {
      EXPECT_TRUE(early[at]) << "kill " << at << " came after the process told its id";
    }
  }
  const auto running_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    return running_and(program, done, limit);
  };
  EXPECT_TRUE(running_until([&] { return ends() == death.kills.size(); }, 30s)) << program_log();
  if (death.message) {
    EXPECT_TRUE(running_until([&] { return message_shown(); }, 30s)) << program_log();
    EXPECT_EQ(messages(), 1U);
  } else if (death.engine_answers) {
    // Asked once by the page killed while loading it, once by the page shown.
    EXPECT_TRUE(running_until([&] { return engine_page_loads() == 2; }, FIRST_START))
        << bridge_log() << program_log();
    EXPECT_TRUE(running_until([&] { return shown() == Shown::light_page; }, 30s));
  } else {
    EXPECT_TRUE(running_until([&] { return shown() == Shown::splash; }, 30s)) << program_log();
  }
  std::this_thread::sleep_for(QUIET);
  EXPECT_EQ(program.has_exited(), false) << program_log();
  EXPECT_EQ(ends(), death.kills.size()) << program_log();
  EXPECT_EQ(stop(program, SIGTERM), 0) << program_log();
}

// WebKit starts its network process, and learns its id, the same way.
TEST_F(PageProcessStart, TheNetworkProcessKilledBeforeItTellsItsIdEndsNothing) {
  let_the_engine_start();
  ChildProcess program = start();
  const std::vector<bool> early =
      kill_at_each_start(program, {Moment::before_it_tells_its_id}, "WebKitNetworkPr");
  EXPECT_EQ(early, std::vector<bool>{true}) << program_log();
  EXPECT_TRUE(running_and(
      program, [&] { return engine_page_loads() == 1; }, FIRST_START))
      << bridge_log() << program_log();
  EXPECT_TRUE(running_and(
      program, [&] { return shown() == Shown::light_page; }, 30s));
  std::this_thread::sleep_for(QUIET);
  EXPECT_EQ(program.has_exited(), false) << program_log();
  EXPECT_EQ(stop(program, SIGTERM), 0) << program_log();
}

using enum Moment;

const StartDeath START_DEATHS[] = {
    {"BeforeTheFirstLoadCommits", false, {before_it_tells_its_id}, false},
    {"DuringTheSplashPageLoad", false, {once_its_page_guard_runs}, false},
    {"DuringTheEnginePageLoad", true, {as_the_engine_is_asked}, false},
    {"RightAfterAReload", false, {once_its_page_guard_runs, before_it_tells_its_id}, false},
    {"RightAfterAReloadOfTheEnginePage",
     true,
     {as_the_engine_is_asked, before_it_tells_its_id},
     false},
    {"AtEveryStartUntilTheWindowGivesUp",
     false,
     {before_it_tells_its_id, before_it_tells_its_id, before_it_tells_its_id,
      before_it_tells_its_id},
     true},
};

INSTANTIATE_TEST_SUITE_P(Killed, PageProcessStartPoint, testing::ValuesIn(START_DEATHS),
                         [](const testing::TestParamInfo<StartDeath>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace zv
