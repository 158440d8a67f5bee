// The log's tail as a failure message reads it: a short log, and logs whose
// last line is 30 MB, plain and in colour. Only the end of the log is read,
// so the figures should not grow with the log. Prints figures only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/bridge_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;

void write_log(const fs::path& workspace, const std::string& text) {
  fs::create_directories(workspace / ".zorvane");
  std::ofstream(workspace / ".zorvane/bridge.log", std::ios::binary | std::ios::trunc) << text;
}

void measure(const char* what, const fs::path& workspace, int runs) {
  std::vector<double> times;
  std::size_t tail_size = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    tail_size = zv::log_tail(workspace).size();
    times.push_back(Millis(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%-44s n=%-5d median %8.3f ms  max %8.3f ms  tail %zu bytes\n", what, runs,
              times[times.size() / 2], times.back(), tail_size);
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path workspace =
      fs::temp_directory_path() / ("zv-bench-tail-" + std::to_string(::getpid()));
  constexpr std::size_t HUGE_LINE = 30 * 1024 * 1024;

  write_log(workspace, "Error: listen EADDRINUSE\n    at Server.listen\n    at main\n");
  measure("log tail, three short lines", workspace, runs);

  std::string log = "listening\nError: payload ";
  log.append(HUGE_LINE, 'x');
  write_log(workspace, log);
  measure("log tail, 30 MB last line", workspace, runs);

  log = "listening\nError: payload ";
  while (log.size() < HUGE_LINE) {
    log += "\x1B[33m\u00e9\u00e9\u00e9\u00e9\x1B[39m";
  }
  write_log(workspace, log);
  measure("log tail, 30 MB last line in colour", workspace, runs);

  fs::remove_all(workspace);
  return 0;
}
