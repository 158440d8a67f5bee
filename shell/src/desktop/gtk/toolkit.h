#pragma once
// The GTK + WebKitGTK backend of the port. Any thread may call it; window
// work is carried to the UI thread.

#include <gtk/gtk.h>
#include <mutex>

#include "app/exit_request.h"
#include "desktop/gtk/main_window.h"
#include "engine/shell.h"

namespace zv::gtk {

class GtkToolkit final : public Toolkit {
public:
  GtkToolkit(GtkApplication* app, ShellRef shell) : app_(app), shell_(std::move(shell)) {}

  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::string splash_url() override;
  void open_external(const std::string& address) override;
  void request_exit(int code) override;

  // The record the program runs with, for the window's bridge and hooks.
  const ShellRef& shell() const { return shell_; }

  // UI thread.
  void set_main_window(std::shared_ptr<MainWindow> window);
  std::shared_ptr<MainWindow> main_window();
  int exit_code();

private:
  GtkApplication* app_;
  ShellRef shell_;
  std::mutex mutex_;
  std::shared_ptr<MainWindow> window_;
  ExitRequest exit_;
};

} // namespace zv::gtk
