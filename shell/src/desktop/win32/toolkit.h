#pragma once
// The Win32 + WebView2 backend of the port. Any thread may call it; window
// work is carried to the UI thread.

#include <mutex>

#include "app/exit_request.h"
#include "desktop/win32/main_window.h"
#include "engine/shell.h"

namespace zv::win32 {

class Win32Toolkit final : public Toolkit {
public:
  explicit Win32Toolkit(ShellRef shell) : shell_(std::move(shell)) {}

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
  std::mutex mutex_;
  std::shared_ptr<MainWindow> window_;
  ExitRequest exit_;
};

} // namespace zv::win32
