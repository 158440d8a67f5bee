/*
 * Starts a real helper program through spawn_process and checks what the child receives, how its
 * exit is observed and how failures are worded. The helper reports into a log file that the parent
 * reads after the child has exited. The last test covers reading this process's own environment
 * and executable path as UTF-8 and as a path.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/process.h"
#include "platform/win32/handle.h"
#include "support.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(Spawn, RedirectsOutputPassesEnvironmentAndOnlyTheGivenHandles) {
  wtest::TempDir dir;
  const auto log_path = dir / L"engine.log";
  // Text written beforehand shows whether the child's output is appended or overwrites the log.
  wtest::write_file(log_path, "before\n");
  auto log = open_for_append(log_path);
  ASSERT_TRUE(log) << log.error().description;
  // Output and error each get a handle of their own to the same file, so both streams end up in
  // one log.
  auto log_copy = log->duplicate();
  ASSERT_TRUE(log_copy) << log_copy.error().description;
  // An inheritable handle that the child must not receive.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::UniqueHandle stray(::CreateEventW(&inherit, TRUE, FALSE, nullptr));
  ASSERT_TRUE(stray.valid());

  SpawnRequest request;
  request.program = wtest::helper_program();
  // The handle's numeric value travels as a decimal argument, so the child can probe that number
  // in its own handle table.
  request.args = {"report", std::to_string(reinterpret_cast<std::uintptr_t>(stray.get()))};
  request.folder = dir.path();
  request.env = {{"ZORVANE_DESKTOP", "1"}, {"PATH", R"("C:\odd;dir";C:\node)"}};
  request.out = &*log;
  request.err = &*log_copy;
  auto child = spawn_process(request);
  ASSERT_TRUE(child) << child.error().description;
  EXPECT_EQ(child->wait(30s), 7);
  EXPECT_EQ(child->has_exited(), true);

  const std::string text = wtest::read_file(log_path);
  // rfind limited to position 0 can match only at the start, so this holds only if the earlier
  // text is still first.
  EXPECT_EQ(text.rfind("before\n", 0), 0U) << text;
  EXPECT_TRUE(contains(text, "stdin empty")) << text;
  EXPECT_TRUE(contains(text, "ZORVANE_DESKTOP=1")) << text;
  EXPECT_TRUE(contains(text, R"(PATH="C:\odd;dir";C:\node)")) << text;
  EXPECT_TRUE(contains(text, "handle absent")) << text;
  EXPECT_TRUE(contains(text, "to stderr")) << text;
}

TEST(Spawn, ExitCheckTerminateAndWait) {
  SpawnRequest request;
  request.program = wtest::helper_program();
  request.args = {"child"};
  auto child = spawn_process(request);
  ASSERT_TRUE(child) << child.error().description;
  EXPECT_EQ(child->has_exited(), false);
  // nullopt means the process is still running, as distinct from any exit code.
  EXPECT_EQ(child->wait(0ms), std::nullopt);
  EXPECT_TRUE(wtest::process_alive(static_cast<unsigned long>(child->id())));
  EXPECT_FALSE(child->await_exit(50ms));
  EXPECT_TRUE(child->terminate());
  EXPECT_TRUE(child->await_exit(30s));
  // 1 is the exit code that terminate() gives the process; it stays readable after await_exit has
  // already seen the end.
  EXPECT_EQ(child->wait(30s), 1);
  EXPECT_EQ(child->has_exited(), true);
  // Ending a process that has already ended is not a failure.
  EXPECT_TRUE(child->terminate());
}

TEST(Spawn, FailureCarriesTheSystemMessage) {
  wtest::TempDir dir;
  SpawnRequest request;
  request.program = dir / L"missing.exe";
  auto child = spawn_process(request);
  ASSERT_FALSE(child);
  const std::string& text = child.error().description;
  // The suffix is 13 characters long, so a size above 14 demands some message text in front of it.
  // Error 2 is the Windows code for a file not found.
  EXPECT_TRUE(text.size() > 14 && text.ends_with(" (os error 2)")) << text;
  EXPECT_FALSE(contains(text, "\n")) << text;
  EXPECT_TRUE(os_error_text(5).ends_with(" (os error 5)"));
}

TEST(Environment, WideValuesAsUtf8AndTheProgramsOwnFile) {
  wtest::EnvOverride vars({{L"ZV_TEST_SET", L"Z\u00f6rvane \u2014 1"},
                           {L"ZV_TEST_EMPTY", L""},
                           {L"ZV_TEST_UNSET", std::nullopt}});
  // U+00F6 becomes the bytes C3 B6 and U+2014 becomes E2 80 94.
  EXPECT_EQ(env_value("ZV_TEST_SET"), "Z\xC3\xB6rvane \xE2\x80\x94 1");
  // Windows compares variable names without regard to case.
  EXPECT_EQ(env_value("zv_test_set"), env_value("ZV_TEST_SET"));
  // A variable set to nothing stays distinct from one that is absent.
  EXPECT_EQ(env_value("ZV_TEST_EMPTY"), "");
  EXPECT_EQ(env_value("ZV_TEST_UNSET"), std::nullopt);
  const auto self = program_file();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), L"zv_win_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
}

} // namespace
} // namespace zv
