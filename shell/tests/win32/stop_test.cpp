#include <gtest/gtest.h>

#include <string>

#include "engine/shell.h"
#include "engine/stop.h"
#include "support.h"
#include "support/fake_toolkit.h"

// After the core's headers: windows.h defines ERROR, a name the core uses.
#include "platform/win32/handle.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Nothing listens here: the quit request fails at once, as with a hung engine.
constexpr std::uint16_t SILENT_PORT = 4;

unsigned long wait_for_id(const std::filesystem::path& file) {
  unsigned long id = 0;
  wtest::eventually([&] {
    id = std::strtoul(wtest::read_file(file).c_str(), nullptr, 10);
    return id != 0;
  });
  return id;
}

void end_process(unsigned long id) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
  if (process.valid()) {
    ::TerminateProcess(process.get(), 1);
  }
}

ChildProcess spawn_helper(std::string mode, const std::filesystem::path& pid_file) {
  SpawnRequest request;
  request.program = wtest::helper_program();
  request.args = {std::move(mode), pid_file.string()};
  auto spawned = spawn_process(request);
  EXPECT_TRUE(spawned) << spawned.error().description;
  return std::move(*spawned);
}

TEST(StopEngine, EndsAnEngineThatHasAChildOfItsOwn) {
  wtest::TempDir dir;
  auto engine = spawn_helper("sleeper", dir / L"child.pid");
  const unsigned long child = wait_for_id(dir / L"child.pid");
  ASSERT_NE(child, 0UL);
  const auto engine_id = static_cast<unsigned long>(engine.id());

  Tuning tuning;
  tuning.port = SILENT_PORT;
  auto shell = std::make_shared<Shell>(tuning);
  shell->launched = true;
  shell->child = std::move(engine);
  test::FakeToolkit app(shell);
  stop_engine(*app.shell());

  // taskkill ends the tree on Windows; where it refuses /T (wine), the
  // engine's own job still does.
  EXPECT_FALSE(wtest::process_alive(engine_id));
  EXPECT_TRUE(wtest::eventually([&] { return !wtest::process_alive(child); }));
  EXPECT_TRUE(shell->quitting);
  EXPECT_FALSE(shell->child);
  end_process(child);
}

// An engine that exits and leaves a worker behind, say on the port, must not
// keep it running until the shell quits: a restarted engine could not listen.
TEST(EngineTree, WhatAnExitedEngineLeftRunningEndsWithItsTree) {
  wtest::TempDir dir;
  auto engine = spawn_helper("sleeper", dir / L"child.pid");
  const unsigned long child = wait_for_id(dir / L"child.pid");
  ASSERT_NE(child, 0UL);
  end_process(static_cast<unsigned long>(engine.id()));
  ASSERT_TRUE(wtest::eventually([&] { return engine.has_exited() == true; }));
  ASSERT_TRUE(wtest::process_alive(child));
  EXPECT_FALSE(engine.tree_gone());

  EXPECT_TRUE(engine.end_tree());
  EXPECT_TRUE(wtest::eventually([&] { return !wtest::process_alive(child); }));
  EXPECT_TRUE(wtest::eventually([&] { return engine.tree_gone(); }));
  end_process(child);
}

TEST(ShellJob, EndsTheWholeTreeWhenTheShellDies) {
  wtest::TempDir dir;
  auto shell = spawn_helper("shell", dir / L"tree.pid");
  const unsigned long engine = wait_for_id(dir / L"tree.pid.engine");
  const unsigned long child = wait_for_id(dir / L"tree.pid");
  ASSERT_NE(engine, 0UL);
  ASSERT_NE(child, 0UL);
  EXPECT_TRUE(wtest::process_alive(engine));
  EXPECT_TRUE(wtest::process_alive(child));

  ASSERT_TRUE(shell.terminate());
  EXPECT_TRUE(wtest::eventually([&] { return !wtest::process_alive(engine); }));
  EXPECT_TRUE(wtest::eventually([&] { return !wtest::process_alive(child); }));
  end_process(engine);
  end_process(child);
}

TEST(StopEngine, RunsNoTaskkillForAnEngineThatHasExited) {
  wtest::TempDir dir;
  auto engine = spawn_helper("exit", dir / L"unused.pid");
  ASSERT_TRUE(wtest::eventually([&] { return engine.has_exited() == true; }));
  // taskkill would fail here (no such process; under wine it refuses /T):
  // ending the tree of an exited engine succeeds without running it.
  EXPECT_TRUE(engine.end_tree());
}

} // namespace
} // namespace zv
