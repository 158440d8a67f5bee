#pragma once
// Every interval, limit and the port the supervision uses, in one place.
// The defaults are the product's values; tests construct shorter ones.

#include <chrono>
#include <cstdint>

#include "identity/product.h"

namespace zv {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Tuning {
  std::uint16_t port = ENGINE_PORT;

  // Loopback exchanges.
  milliseconds probe_connect{700};
  milliseconds probe_send{1000};
  milliseconds probe_receive{2500};
  milliseconds quit_connect{700};
  milliseconds quit_receive{2000};

  // Start: readiness wait and the library install.
  milliseconds ready_timeout{seconds(90)};
  milliseconds ready_pace{250};
  milliseconds exit_grace{1500};
  milliseconds install_timeout{std::chrono::minutes(15)};

  // Watchdog.
  milliseconds poll_interval{3000};
  unsigned miss_limit = 7;
  milliseconds restart_window{seconds(600)};
  unsigned restart_limit = 3;
  milliseconds restart_pause{400};

  // Stop.
  milliseconds stop_deadline{4000};
  milliseconds stop_probe_pace{200};
  milliseconds stop_exit_pause{800};
  milliseconds stop_final_wait{5000};
  // An engine or install of ours that is ended while the shell runs is asked
  // first and given this long before its tree is ended.
  milliseconds polite_grace{2000};
};

// Whole exchanges: each piece has its own limit, and the exchange as a whole
// never outlasts their sum, however slowly the peer trickles.
constexpr milliseconds probe_bound(const Tuning& tuning) {
  return tuning.probe_connect + tuning.probe_send + tuning.probe_receive;
}
constexpr milliseconds quit_bound(const Tuning& tuning) {
  return tuning.quit_connect + tuning.quit_receive;
}

} // namespace zv
