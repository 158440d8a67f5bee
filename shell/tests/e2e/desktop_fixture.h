#pragma once
// The built program as a user runs it, in a desktop session of its own, on a
// copy of the reference workspace. Everything is seen from outside: the
// window through the X server, the engine through its log and the process
// table.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "support/desktop_session.h"
#include "support/workspace.h"

namespace zv::test {

// The processes below `root`, from /proc.
std::vector<long> descendants(long root);
std::string command_name(long pid);
// The web view's page processes below the program.
std::vector<long> page_processes(long program);
// The machine's GPU render node, looked for here rather than asked of the
// program: these cases check it from outside.
std::optional<std::filesystem::path> gpu_render_node();

// What the middle of the window's page shows.
enum class Shown { nothing, splash, light_page, other };

class Desktop : public testing::Test {
protected:
  explicit Desktop(SessionKind kind = SessionKind::x11_with_tray) : session(kind) {}
  void SetUp() override;
  void TearDown() override;

  // Starts the program, with `extra` on top of the session's environment; it
  // ends with the test at the latest.
  ChildProcess start(const std::vector<std::pair<std::string, std::string>>& extra = {});
  // The same, held before the program itself runs until `release_held`, so
  // that a case can act on its pid first.
  ChildProcess start_held(const std::vector<std::pair<std::string, std::string>>& extra = {});
  void release_held();
  // Sends `signal` and waits for the exit code.
  static std::optional<int> stop(ChildProcess& program, int signal);

  std::string bridge_log();
  // Lines in the bridge log that begin with `prefix`.
  std::size_t log_lines(std::string_view prefix);
  // Engine page loads by the web view, as the engines in these tests log them.
  std::size_t engine_page_loads() { return log_lines("page /\n"); }

  // The program's visible main window, by class (the tray icon carries the
  // window's title too), or on Wayland by application id; empty when there
  // is none.
  std::string visible_window();
  // Red, green and blue of the window's page below its middle, if there is a
  // window to read it from.
  std::optional<std::array<int, 3>> page_pixel();
  Shown shown();
  // Asks the window to close, as its close button does.
  void close_window();
  // X11: the main window is minimised (iconic), shown or not.
  bool minimised();
  // X11: the XEmbed icon is shown by the session's tray.
  bool xembed_icon_shown();
  void click_tray(int button);

  std::optional<long> engine_pid();

  DesktopSession session;
  TempDir dir;

private:
  std::optional<std::array<int, 3>> page_pixel(const std::string& window);
};

} // namespace zv::test
