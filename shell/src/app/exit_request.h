#pragma once
// The program's exit request. Quitting is one-way: the first request's code
// is the program's, and later requests change nothing. Any thread; the lock
// is held only to read or set the code.

#include <condition_variable>
#include <mutex>
#include <optional>

namespace zv {

class ExitRequest {
public:
  // True for the first request only: the caller then ends the loop.
  [[nodiscard]] bool claim(int code);
  // The code asked for, 0 while none was.
  int code() const;
  // Blocks until an exit is asked for; returns its code.
  int wait() const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable claimed_;
  std::optional<int> code_;
};

} // namespace zv
