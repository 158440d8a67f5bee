#pragma once
// Where a start spends its time, for the benchmark: with ZV_STARTUP_TRACE set
// in the environment, each step is written to stderr as
// "zv-startup <step> <CLOCK_MONOTONIC in ns>". Silent otherwise. Header-only,
// so that the web process module can stamp its own step too.

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zv::gtk {

inline bool startup_trace_on() {
  static const bool on = [] {
    const char* value = std::getenv("ZV_STARTUP_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

inline void startup_stamp(const char* step) {
  if (!startup_trace_on()) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "zv-startup %s %lld\n", step,
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stderr);
}

} // namespace zv::gtk
