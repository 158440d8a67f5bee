/*
 * Blocks a waiter until the first exit request, whose code is kept over later ones.
 */
#include "desktop/headless/toolkit.h"

namespace zv {

void HeadlessToolkit::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) {
      exit_code_ = code;
    }
  }
  exit_requested_.notify_all();
}

int HeadlessToolkit::wait_for_exit() {
  std::unique_lock lock(mutex_);
  // Returns at once if the request came first.
  exit_requested_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

} // namespace zv
