/*
 * Implements the port's calls so that any thread can make them: the window pointer is read and
 * replaced under a mutex, and work bound to the UI thread is handed over to it.
 */
#include "desktop/win32/toolkit.h"

#include "desktop/win32/win32.h"
#include <shellapi.h>

#include "desktop/win32/ui_thread.h"
#include "desktop/win32/url.h"
#include "identity/pages.h"
#include "page/opener.h"
#include "platform/win32/wide.h"

namespace zv::win32 {

void open_with_system(const std::string& address) {
  const std::wstring target = to_wide(address);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = target.c_str();
  request.nShow = SW_SHOWNORMAL;
  ::ShellExecuteExW(&request);
}

std::shared_ptr<Window> Win32Toolkit::find_window(std::string_view label) {
  if (label != MAIN_WINDOW) {
    return nullptr;
  }
  // The copy is made under the lock, and the caller's reference keeps the window alive after it is
  // released.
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
  // Asked from within the runtime's events (a link, a page command): the
  // shell's UI that ShellExecute may still show must not run inside them.
  post_to_ui([opener = opener_, address] { opener(address); });
}

void Win32Toolkit::request_exit(int code) {
  // Only the call that wins the claim goes on to quit. PostQuitMessage ends the loop of the thread
  // that calls it, so it has to run on the UI thread.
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
