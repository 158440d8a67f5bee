// Loopback figures against the reference engine: the probe's round trip, and
// how long after the engine's first listen a start sees it answering.
// Prints figures only; nothing here passes or fails on time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "desktop/headless/toolkit.h"
#include "engine/launch.h"
#include "engine/locations.h"
#include "engine/loopback.h"
#include "engine/stop.h"
#include "util/json_literal.h"
#include "util/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;

// Wraps the reference engine, whose bridge.js is required right after this,
// and notes, on the monotonic clock, when its server starts listening.
constexpr const char* TIMED_BRIDGE = R"JS(
const http = require('http');
const fs = require('fs');
const path = require('path');
const create = http.createServer;
http.createServer = (...args) => {
  const server = create(...args);
  server.once('listening', () =>
    fs.writeFileSync(path.join(__dirname, 'listen.ns'), String(process.hrtime.bigint())));
  return server;
};
)JS";

// Takes a copy, so sorting leaves the caller's order alone. The index rounds down: with 10 values
// a share of 0.99 gives 8.91, so index 8, the second largest. An empty vector is not allowed,
// because size() - 1 would wrap around; main returns before reporting one.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[index];
}

void report(const char* what, const std::vector<double>& values) {
  std::printf("%-44s n=%-5zu median %8.3f ms  p99 %8.3f ms  min %8.3f ms  max %8.3f ms\n", what,
              values.size(), percentile(values, 0.5), percentile(values, 0.99),
              *std::min_element(values.begin(), values.end()),
              *std::max_element(values.begin(), values.end()));
}

// Between 20000 and 39999, taken from the process id (45000 gives 25000), so that benches running
// side by side seldom meet on one port.
std::uint16_t bench_port() {
  return static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
}

// Starts and stops one engine per run; a delay runs from the stamp the engine's process wrote to
// the return of start_engine.
std::vector<double> listen_to_seen(const fs::path& workspace, int runs) {
  std::vector<double> delays;
  zv::Tuning tuning;
  tuning.port = bench_port();
  for (int run = 0; run < runs; ++run) {
    // Without this, a run whose engine never listened would read the stamp of the run before and
    // count it.
    fs::remove(workspace / "listen.ns");
    auto shell =
        std::make_shared<zv::Shell>(tuning, zv::Searches{[&] { return std::optional(workspace); },
                                                         [] { return zv::find_node(); }});
    zv::HeadlessToolkit app;
    zv::start_engine(app, shell);
    // Read before the stamp file is opened, so that the file's reading is not part of the delay.
    const auto seen = Clock::now();
    std::ifstream stamp(workspace / "listen.ns");
    long long listened_ns = 0;
    // A run without a readable stamp adds nothing, so there may be fewer delays than runs.
    if (stamp >> listened_ns) {
      // Comparable across the two processes because both clocks are the system's monotonic one on
      // Linux; 3,500,000 ns apart becomes 3.5 ms.
      const auto seen_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(seen.time_since_epoch()).count();
      delays.push_back(static_cast<double>(seen_ns - listened_ns) / 1e6);
    }
    // Every run uses the same port, so this engine has to be stopped before the next one starts.
    zv::stop_engine(*shell);
  }
  return delays;
}

// One engine serves all the probes. Unanswered probes are left out of the figures, and an empty
// result tells main that none was answered.
std::vector<double> probe_round_trips(const fs::path& workspace, int count) {
  zv::Tuning tuning;
  tuning.port = bench_port();
  auto shell =
      std::make_shared<zv::Shell>(tuning, zv::Searches{[&] { return std::optional(workspace); },
                                                       [] { return zv::find_node(); }});
  zv::HeadlessToolkit app;
  zv::start_engine(app, shell);
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    const auto begin = Clock::now();
    const bool answered = zv::probe_engine(tuning);
    const auto took = Millis(Clock::now() - begin).count();
    if (answered) {
      trips.push_back(took);
    }
  }
  zv::stop_engine(*shell);
  return trips;
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path workspace = fs::temp_directory_path() / ("zv-bench-" + std::to_string(::getpid()));
  fs::create_directories(workspace);
  // The wrapper comes before the require, since createServer must be replaced before the engine
  // calls it. The path goes in as a JSON literal, which JavaScript reads as a string with quotes
  // and backslashes intact. The stream is a temporary, so the file is closed before an engine
  // starts.
  std::ofstream(workspace / "bridge.js")
      << TIMED_BRIDGE << "require("
      << zv::json_string_literal(zv::path_utf8(fs::path(ZV_EXAMPLE_WORKSPACE) / "bridge.js"))
      << ");\n";

  const auto trips = probe_round_trips(workspace, 1000);
  const auto delays = listen_to_seen(workspace, runs);
  // The workspace is kept on this path, as the message points to the log inside it.
  if (trips.empty() || delays.empty()) {
    std::fprintf(stderr, "the reference engine did not answer; see %s/.zorvane/bridge.log\n",
                 zv::path_utf8(workspace).c_str());
    return 1;
  }
  report("probe round trip (reference engine)", trips);
  report("engine first listen -> start sees it", delays);
  fs::remove_all(workspace);
  return 0;
}
