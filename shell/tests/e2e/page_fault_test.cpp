// The page's own process under faults, from outside: killed once, killed
// each time it starts, unable to start for want of a graphics driver. The
// window shows the page again, or says that it keeps stopping instead of
// starting it for good, and never ends the program.

#include <atomic>
#include <csignal>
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
  // has given up on `messages` pages. Killed earlier, before it has told
  // WebKit its id, the process would take the program down inside WebKit
  // itself (WebKit's to mend, not ours).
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

} // namespace
} // namespace zv
