#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv {
namespace {

void set_timeout(int socket, int option, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value);
}

// A connect cut short by a signal (a child of the program ending, say) goes
// on by itself; it is waited for within the same limit.
bool connected_after_signal(int socket, std::chrono::milliseconds limit) {
  pollfd waiting{socket, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  int failure = 0;
  socklen_t length = sizeof failure;
  return ready == 1 && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 &&
         failure == 0;
}

} // namespace

std::optional<LoopbackSocket> LoopbackSocket::connect(std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
  FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    return std::nullopt;
  }
  // Linux bounds a blocking connect by the send limit; the socket then stays
  // blocking for the per-call limits below. Three calls where a non-blocking
  // connect takes six: the watchdog makes one every few seconds for as long
  // as the shell runs.
  set_timeout(socket.native(), SO_SNDTIMEO, limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 &&
      !(errno == EINTR && connected_after_signal(socket.native(), limit))) {
    return std::nullopt;
  }
  return LoopbackSocket(std::move(socket));
}

void LoopbackSocket::set_send_limit(std::chrono::milliseconds limit) {
  set_timeout(handle_.native(), SO_SNDTIMEO, limit);
}

void LoopbackSocket::set_receive_limit(std::chrono::milliseconds limit) {
  set_timeout(handle_.native(), SO_RCVTIMEO, limit);
}

bool LoopbackSocket::send_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(handle_.native(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackSocket::receive_some(std::string& into, std::size_t most) {
  const std::size_t before = into.size();
  into.resize(before + most);
  // A signal is no answer: calls with a limit are never restarted by
  // themselves, whatever the handler asked for.
  ssize_t got = 0;
  do {
    got = ::recv(handle_.native(), into.data() + before, most, 0);
  } while (got < 0 && errno == EINTR);
  into.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got > 0;
}

Ipv6LoopbackHold::Outcome Ipv6LoopbackHold::try_hold(std::uint16_t port,
                                                     std::optional<Ipv6LoopbackHold>& into) {
  FileHandle socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    return Outcome::no_ipv6;
  }
  // No address reuse: with it, another socket asking for the same could
  // share the port and listen on it.
  const int only_v6 = 1;
  ::setsockopt(socket.native(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  if (::bind(socket.native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno == EADDRINUSE || errno == EACCES ? Outcome::taken : Outcome::no_ipv6;
  }
  into.emplace(Ipv6LoopbackHold(std::move(socket)));
  return Outcome::held;
}

} // namespace zv
