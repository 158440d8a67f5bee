#pragma once
// The Win32 + WebView2 backend of the port. Any thread may call it; window
// work is carried to the UI thread.

#include <functional>
#include <mutex>

#include "app/exit_request.h"
#include "desktop/win32/main_window.h"
#include "engine/shell.h"

namespace zv::win32 {

// Hands an address to the operating system's handler for it; UI thread.
using SystemOpener = std::function<void(const std::string& address)>;
// The shell's own: never any UI of the shell's (no handler set, a failure).
void open_with_system(const std::string& address);

class Win32Toolkit final : public Toolkit {
public:
  explicit Win32Toolkit(ShellRef shell, SystemOpener opener = open_with_system)
      : shell_(std::move(shell)), opener_(std::move(opener)) {}

  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::string splash_url() override;
  void open_external(const std::string& address) override;
  void request_exit(int code) override;

  // The record the program runs with, for the window's bridge and hooks.
  const ShellRef& shell() const { return shell_; }

  void set_main_window(std::shared_ptr<MainWindow> window);
  std::shared_ptr<MainWindow> main_window();
  int exit_code();

private:
  ShellRef shell_;
  SystemOpener opener_;
  std::mutex mutex_;
  std::shared_ptr<MainWindow> window_;
  ExitRequest exit_;
};

} // namespace zv::win32
