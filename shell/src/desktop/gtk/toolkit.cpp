#include "desktop/gtk/toolkit.h"

#include "desktop/gtk/packaged_pages.h"
#include "desktop/gtk/single_instance.h"
#include "desktop/gtk/ui_thread.h"
#include "desktop/gtk/url.h"
#include "page/opener.h"

namespace zv::gtk {

std::shared_ptr<Window> GtkToolkit::find_window(std::string_view label) {
  if (label != MAIN_WINDOW) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  return window_;
}

std::string GtkToolkit::splash_url() {
  return std::string(SPLASH_URL);
}

void GtkToolkit::open_external(const std::string& address) {
  if (!opener_takes(parse_url(address.c_str()))) {
    return;
  }
  run_on_ui([address] {
    g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkToolkit::request_exit(int code) {
  if (!exit_.claim(code)) {
    return;
  }
  run_on_ui([app = app_] {
    if (app != nullptr) {
      // First: a launch from now on must not be handed to this instance.
      leave_the_session_bus(G_APPLICATION(app));
      g_application_quit(G_APPLICATION(app));
    }
  });
}

void GtkToolkit::set_main_window(std::shared_ptr<MainWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

std::shared_ptr<MainWindow> GtkToolkit::main_window() {
  std::lock_guard lock(mutex_);
  return window_;
}

int GtkToolkit::exit_code() {
  return exit_.code();
}

} // namespace zv::gtk
