#pragma once
// A desktop for the program under test: an X display (a private Xvfb unless
// ZV_TEST_DISPLAY names one) with a window manager and a tray, and a D-Bus
// session bus of its own, so that each case has its own instance registry.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/workspace.h"

namespace zv::test {

class DesktopSession {
public:
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // DISPLAY, DBUS_SESSION_BUS_ADDRESS and a configuration folder of its own.
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
  const std::string& display() const { return display_; }
  const std::filesystem::path& config_home() const { return config_; }

  // Runs a command line in this session's environment; returns its output.
  std::string run(const std::string& command) const;

private:
  TempDir dir_;
  std::optional<ChildProcess> xvfb_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> window_manager_;
  std::optional<ChildProcess> tray_;
  std::string display_;
  std::filesystem::path config_;
  std::vector<std::pair<std::string, std::string>> env_;
};

} // namespace zv::test
