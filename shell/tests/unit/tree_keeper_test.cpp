#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/process_table.h"
#include "platform/posix/tree_keeper.h"
#include "platform/process.h"
#include "support/workspace.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// A stand-in for the program, killed as the out-of-memory killer or a crash
// would: a fork of this test (one thread, as the program is when it starts
// its keeper) that starts the keeper, then a tree from a script in the
// test's folder, and waits to be killed. The script writes the pids the case
// follows to files named after them.
class KilledProgram : public testing::Test {
protected:
  void start(const std::string& script) {
    program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      posix::start_tree_keeper();
      SpawnRequest request;
      request.program = "/bin/sh";
      request.args = {"-c", script};
      request.folder = dir.path();
      auto tree = spawn_process(request);
      if (!tree) {
        ::_exit(1); // a forked copy of the test: none of its exit work is ours
      }
      for (;;) {
        ::pause();
      }
    }
  }

  long pid_in(const std::string& name) {
    if (!test::eventually([&] { return std::filesystem::exists(dir / name); })) {
      return -1;
    }
    return std::stol(test::read_file(dir / name));
  }

  long keeper() {
    for (const pid_t pid : posix::process_ids().value_or(std::vector<pid_t>{})) {
      const auto entry = posix::read_process(pid);
      if (entry && entry->parent == program && entry->name == "zorvane-keeper") {
        return pid;
      }
    }
    return -1;
  }

  void kill_program() {
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    program = -1;
  }

  void TearDown() override {
    if (program > 0) {
      ::kill(program, SIGKILL);
      ::waitpid(program, nullptr, 0);
    }
    for (const long left : followed) {
      ::kill(static_cast<pid_t>(left), SIGKILL);
    }
  }

  test::TempDir dir;
  pid_t program = -1;
  std::vector<long> followed;
};

// The script leaves a leader, a child in a session of its own and its
// child; each case does something to them before the program dies.
struct Case {
  const char* name;
  bool stop_tree_first;
  bool leader_leaves_first;

  friend void PrintTo(const Case& tested, std::ostream* out) { *out << tested.name; }
};

constexpr const char* TREE_SCRIPT =
    "echo $$ > leader.tmp; mv leader.tmp leader.pid; "
    "setsid sh -c 'sleep 600 & echo $! > grandchild.tmp; mv grandchild.tmp grandchild.pid; wait' & "
    "echo $! > child.tmp; mv child.tmp child.pid; "
    "while [ ! -e leave ]; do sleep 0.01; done";

class KilledProgramCases : public KilledProgram, public testing::WithParamInterface<Case> {};

TEST_P(KilledProgramCases, NothingOfItsTreeOutlivesIt) {
  const Case& tested = GetParam();
  start(TREE_SCRIPT);
  for (const char* name : {"leader.pid", "child.pid", "grandchild.pid"}) {
    followed.push_back(pid_in(name));
    ASSERT_GT(followed.back(), 0) << name;
  }
  const long kept_by = keeper();
  ASSERT_GT(kept_by, 0);
  if (tested.leader_leaves_first) {
    test::write_file(dir / "leave", "");
    ASSERT_TRUE(test::eventually([&] { return !test::process_alive(followed[0]); }));
  }
  if (tested.stop_tree_first) {
    // As an ending of the tree cut short between its stop and its kill.
    for (const long pid : followed) {
      ::kill(static_cast<pid_t>(pid), SIGSTOP);
    }
  }
  kill_program();
  for (const long pid : followed) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); })) << pid;
  }
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(kept_by); }));
}

INSTANTIATE_TEST_SUITE_P(Tree, KilledProgramCases,
                         testing::Values(Case{"WhileItRuns", false, false},
                                         Case{"HalfWayThroughEndingIt", true, false},
                                         Case{"AfterItsLeaderCrashed", false, true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// What the tree handed to the desktop's opener is the user's: it stays.
TEST_F(KilledProgram, WhatTheTreeOpenedThroughTheDesktopOutlivesIt) {
  if (!std::filesystem::exists("/usr/bin/xdg-open")) {
    GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  }
  test::write_file(
      dir / "browser",
      "#!/bin/sh\necho $$ > browser.tmp; mv browser.tmp browser.pid\nexec sleep 600\n");
  std::filesystem::permissions(dir / "browser", std::filesystem::perms::owner_all);
  start("BROWSER=./browser setsid xdg-open http://127.0.0.1:9/ & "
        "sleep 600 & echo $! > child.tmp; mv child.tmp child.pid; wait");
  const long helper = pid_in("child.pid");
  const long browser = pid_in("browser.pid");
  followed = {helper, browser};
  ASSERT_GT(helper, 0);
  ASSERT_GT(browser, 0);
  kill_program();
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(helper); }));
  EXPECT_TRUE(test::process_alive(browser));
}

// The keeper holds nothing the program was given: whoever reads the
// program's output to its end is not kept waiting by it.
TEST_F(KilledProgram, TheKeeperHoldsNoneOfTheProgramsDescriptors) {
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    posix::start_tree_keeper();
    for (;;) {
      ::pause();
    }
  }
  ::close(output[1]);
  ASSERT_TRUE(test::eventually([&] { return keeper() > 0; }));
  const long kept_by = keeper();
  kill_program();
  char byte = 0;
  EXPECT_EQ(::read(output[0], &byte, 1), 0); // the end, not a wait for the keeper
  ::close(output[0]);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(kept_by); }));
}

} // namespace
} // namespace zv
