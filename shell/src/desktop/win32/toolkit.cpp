#include "desktop/win32/toolkit.h"

#include "desktop/win32/win32.h"
#include <shellapi.h>

#include "desktop/win32/ui_thread.h"
#include "desktop/win32/url.h"
#include "identity/pages.h"
#include "page/opener.h"
#include "platform/win32/wide.h"

namespace zv::win32 {

std::shared_ptr<Window> Win32Toolkit::find_window(std::string_view label) {
  if (label != MAIN_WINDOW) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  return window_;
}

std::string Win32Toolkit::splash_url() {
  return std::string(SPLASH_URL);
}

void Win32Toolkit::open_external(const std::string& address) {
  if (!opener_takes(parse_url(address))) {
    return;
  }
  run_on_ui([address] {
    ::ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  });
}

void Win32Toolkit::request_exit(int code) {
  if (!exit_.claim(code)) {
    return;
  }
  run_on_ui([code] { ::PostQuitMessage(code); });
}

void Win32Toolkit::set_main_window(std::shared_ptr<MainWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

std::shared_ptr<MainWindow> Win32Toolkit::main_window() {
  std::lock_guard lock(mutex_);
  return window_;
}

int Win32Toolkit::exit_code() {
  return exit_.code();
}

} // namespace zv::win32
