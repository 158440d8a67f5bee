#pragma once
// A real TCP server on 127.0.0.1 for the exchange tests. Each connection gets
// the reply the `respond` function chooses for its index (0-based); the
// request is read up to its blank line first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace zv::test {

struct Reply {
  std::string bytes;
  bool keep_open = false; // hold the connection after the reply
  bool silent = false;    // accept, read, never answer
  // When set: the reply one byte at a time this far apart, then more bytes
  // at the same pace for as long as the server runs.
  std::chrono::milliseconds trickle{0};
};

// 127.0.0.1, or the IPv6 loopback [::1] for a stranger there, or the
// machine's first IPv4 address that is not a loopback one: a site the web
// view counts as plain, not trustworthy, http.
enum class Loopback { ipv4, ipv6, this_machine };

// The machine's first IPv4 address outside 127.0.0.0/8, as text.
std::optional<std::string> this_machine_address();

class LoopbackServer {
public:
  using Respond = std::function<Reply(std::size_t index)>;
  using RespondTo = std::function<Reply(const std::string& request)>;
  // Port 0 picks a free port.
  explicit LoopbackServer(Respond respond, std::uint16_t port = 0);
  explicit LoopbackServer(RespondTo respond, std::uint16_t port = 0,
                          Loopback address = Loopback::ipv4);
  // Whether it listens (a port already taken, or no IPv6, leaves it not).
  bool listening() const { return listener_ >= 0; }
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<address>:<port>", the address as the server listens on it.
  std::string origin() const { return origin_; }
  std::size_t connections() const { return connections_; }
  std::vector<std::string> requests();

private:
  void serve();
  RespondTo respond_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::vector<std::thread> tricklers_;
  std::thread thread_;
};

// A port that nothing has at the moment of the call, at 127.0.0.1 and [::1], and that no
// other test program running at the same time is handed.
std::uint16_t free_port();

std::string engine_reply(int code = 200);

// A complete HTTP/1.0 reply with a body.
std::string http_reply(std::string_view type, std::string_view body,
                       std::string_view extra_headers = "");

// Another program on the machine: a Node.js process listening at [::1]
// only, answering every connection as the engine would, and counting them.
// A server of the test's own process would share its owner with the engine
// the test serves.
class Ipv6Stranger {
public:
  explicit Ipv6Stranger(std::uint16_t port);
  ~Ipv6Stranger();
  Ipv6Stranger(const Ipv6Stranger&) = delete;
  Ipv6Stranger& operator=(const Ipv6Stranger&) = delete;
  // False where the machine has no IPv6 loopback.
  bool listening() const { return listening_; }
  std::size_t connections() const;

private:
  std::filesystem::path folder_;
  std::optional<ChildProcess> process_;
  bool listening_ = false;
};

} // namespace zv::test
