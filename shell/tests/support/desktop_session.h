#pragma once
// A desktop for the program under test, with a D-Bus session bus of its own so
// that each case has its own instance registry: an X display (a private Xvfb
// unless ZV_TEST_DISPLAY names one) with a window manager and, unless asked
// otherwise, an XEmbed tray; or a headless Wayland compositor (sway, run as
// nobody because it refuses root) that can close windows and take pictures.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/workspace.h"

namespace zv::test {

enum class SessionKind { x11_with_tray, x11, wayland };

class DesktopSession {
public:
  explicit DesktopSession(SessionKind kind = SessionKind::x11_with_tray);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // DISPLAY or WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS and a configuration
  // folder of its own.
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
  const std::string& display() const { return display_; }
  SessionKind kind() const { return kind_; }
  const std::filesystem::path& config_home() const { return config_; }

  // Ends the session's own X server or Wayland compositor, as when the
  // display goes away under the programs on it. False when the display is
  // not the session's own (one named by ZV_TEST_DISPLAY).
  bool end_display();

  // Whether the XEmbed tray still runs, with what it printed: a tray that
  // ended under a test explains an icon that is never embedded.
  std::string tray_report() const;

  // Runs a command line in this session's environment; returns its output.
  std::string run(const std::string& command) const;

private:
  void start_x11(bool with_tray);
  void start_wayland();

  SessionKind kind_;
  TempDir dir_;
  std::optional<ChildProcess> xvfb_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> window_manager_; // or the compositor
  std::optional<ChildProcess> tray_;
  std::string display_;
  std::filesystem::path config_;
  std::vector<std::pair<std::string, std::string>> env_;
};

} // namespace zv::test
