#include "engine/loopback.h"

#include <algorithm>

#include "platform/socket.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// The time an exchange has left: a piece's own limit, cut to what remains.
class ExchangeDeadline {
public:
  explicit ExchangeDeadline(milliseconds bound) : end_(Clock::now() + bound) {}
  bool passed() const { return Clock::now() >= end_; }
  // Never zero: a zero limit would mean no limit to the socket.
  milliseconds within(milliseconds own) const {
    const auto left = std::chrono::ceil<milliseconds>(end_ - Clock::now());
    return std::max(milliseconds(1), std::min(own, left));
  }

private:
  Clock::time_point end_;
};

// The ASCII tests below give the same answer on the raw bytes as on their
// lossy UTF-8 text: a replacement never swallows or forms an ASCII byte.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

} // namespace

std::string probe_request(std::uint16_t port) {
  return "GET / HTTP/1.0\r\nHost: localhost:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

std::string quit_request(std::uint16_t port) {
  return "POST /bridge/quit HTTP/1.0\r\nHost: localhost:" + std::to_string(port) +
         "\r\nx-zorvane: " + std::string(QUIT_MARKER) +
         "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

bool is_engine_reply(std::string_view reply) {
  if (reply.size() < 7 || !reply.starts_with("HTTP/1.")) {
    return false;
  }
  std::string_view first_line = reply.substr(0, reply.find('\n'));
  if (first_line.ends_with('\r')) {
    first_line.remove_suffix(1);
  }
  return contains(first_line, " 200") && contains(reply, "zv-version");
}

bool is_quit_acknowledged(std::string_view reply) {
  return reply.size() >= QUIT_REPLY_MINIMUM && contains(reply, " 200");
}

bool probe_engine(const Tuning& tuning) {
  const ExchangeDeadline deadline(probe_bound(tuning));
  auto socket = LoopbackSocket::connect(tuning.port, tuning.probe_connect);
  if (!socket) {
    return false;
  }
  socket->set_send_limit(deadline.within(tuning.probe_send));
  if (!socket->send_all(probe_request(tuning.port))) {
    return false;
  }
  std::string reply;
  // More bytes cannot undo a yes, so the rest of the page is not read: the
  // watchdog asks every few seconds for as long as the shell runs.
  while (reply.size() < PROBE_READ_LIMIT && !deadline.passed() && !is_engine_reply(reply)) {
    socket->set_receive_limit(deadline.within(tuning.probe_receive));
    if (!socket->receive_some(reply, PROBE_READ_PIECE)) {
      break;
    }
  }
  return is_engine_reply(reply);
}

bool request_quit(const Tuning& tuning) {
  const ExchangeDeadline deadline(quit_bound(tuning));
  auto socket = LoopbackSocket::connect(tuning.port, tuning.quit_connect);
  if (!socket) {
    return false;
  }
  socket->set_send_limit(deadline.within(tuning.quit_receive));
  if (!socket->send_all(quit_request(tuning.port))) {
    return false;
  }
  socket->set_receive_limit(deadline.within(tuning.quit_receive));
  std::string reply;
  return socket->receive_some(reply, QUIT_READ_LIMIT) && is_quit_acknowledged(reply);
}

bool port_taken(const Tuning& tuning) {
  return LoopbackSocket::connect(tuning.port, tuning.probe_connect).has_value();
}

} // namespace zv
