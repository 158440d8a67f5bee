/*
 * Keeps the first exit code under a mutex and wakes the threads blocked in wait() once claim() has
 * stored it.
 */
#include "app/exit_request.h"

namespace zv {

bool ExitRequest::claim(int code) {
  {
    std::lock_guard lock(mutex_);
    if (code_) {
      return false;
    }
    code_ = code;
  }
  claimed_.notify_all();
  return true;
}

int ExitRequest::code() const {
  std::lock_guard lock(mutex_);
  return code_.value_or(0);
}

int ExitRequest::wait() const {
  std::unique_lock lock(mutex_);
  claimed_.wait(lock, [&] { return code_.has_value(); });
  return *code_;
}

} // namespace zv
