/*
 * Opens TCP connections to a port on this machine and can occupy a port number on the IPv6
 * loopback address. Both jobs first pass through `winsock_ready` and then keep the raw socket in a
 * `SocketHandle`, so an early return closes it. `connect` makes the socket non-blocking just for
 * the timed wait; later sends and receives block, within the limits set on the socket. Failures
 * come back as an empty optional, false or an `Outcome`, without the Winsock error code.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace zv {
namespace {

// Winsock needs one start-up per process before the first socket; the shell
// keeps it for its whole life.
bool winsock_ready() {
  // The static runs the start-up once, even when several threads arrive together. It remembers a
  // failure too: later calls then return false without another try.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

void set_timeout(SOCKET socket, int option, std::chrono::milliseconds limit) {
  // Windows takes these limits as a DWORD of milliseconds, not as a timeval, and reads 0 as no
  // limit.
  const DWORD value = static_cast<DWORD>(limit.count());
  ::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

bool set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

} // namespace

SocketHandle::SocketHandle(std::uintptr_t native) : native_(native) {}
SocketHandle::SocketHandle(SocketHandle&& other) noexcept
    : native_(std::exchange(other.native_, INVALID_SOCKET)) {}
SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    // Read from the inside out: `other` gives up its socket, `native_` takes it, and `old`
    // receives the former one and closes it when this block ends.
    SocketHandle old(std::exchange(native_, std::exchange(other.native_, INVALID_SOCKET)));
  }
  return *this;
}
SocketHandle::~SocketHandle() {
  if (valid()) {
    ::closesocket(native_);
  }
}
bool SocketHandle::valid() const {
  return native_ != INVALID_SOCKET;
}

std::optional<LoopbackSocket> LoopbackSocket::connect(std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
  if (!winsock_ready()) {
    return std::nullopt;
  }
  SocketHandle socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid() || !set_blocking(socket.native(), false)) {
    return std::nullopt;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(socket.native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      return std::nullopt;
    }
    // A refused connection shows in the except set, not the write set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.native(), &writable);
    FD_SET(socket.native(), &failed);
    timeval wait{};
    // 1500 ms becomes 1 s and 500,000 microseconds.
    wait.tv_sec = static_cast<long>(limit.count() / 1000);
    wait.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
    // Exactly one hit, in the write set, means connected; a time-out returns 0 and an error -1.
    // Windows ignores the first argument.
    if (::select(0, nullptr, &writable, &failed, &wait) != 1 ||
        !FD_ISSET(socket.native(), &writable)) {
      return std::nullopt;
    }
  }
  // `send_all` and `receive_some` treat a call that would block as a failure, so the socket must
  // block again before it is handed out.
  if (!set_blocking(socket.native(), true)) {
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
    // The cap of 1 MiB keeps the size within an int. `send` may accept less than asked, so the
    // loop drops what went out and goes on; after a false return, part of the data may already be
    // sent.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int sent = ::send(handle_.native(), data.data(), chunk, 0);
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
  const int got = ::recv(handle_.native(), into.data() + before, static_cast<int>(most), 0);
  // Cuts the text back to what arrived: 10 old bytes, `most` 100 and 30 received leave 40. On an
  // error or a closed connection the old text stays as it was.
  into.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got > 0;
}

Ipv6LoopbackHold::Outcome Ipv6LoopbackHold::try_hold(std::uint16_t port,
                                                     std::optional<Ipv6LoopbackHold>& into) {
  if (!winsock_ready()) {
    return Outcome::no_ipv6;
  }
  SocketHandle socket(
      ::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) {
    return Outcome::no_ipv6;
  }
  // Exclusive: nobody may bind the same port on top of it.
  const BOOL exclusive = TRUE;
  ::setsockopt(socket.native(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  const DWORD only_v6 = 1;
  ::setsockopt(socket.native(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only_v6),
               sizeof only_v6);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = ::htons(port);
  address.sin6_addr = in6addr_loopback;
  if (::bind(socket.native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = ::WSAGetLastError();
    // Either code means that the port is in use or barred to us; other errors count as having no
    // usable IPv6.
    return error == WSAEADDRINUSE || error == WSAEACCES ? Outcome::taken : Outcome::no_ipv6;
  }
  into.emplace(Ipv6LoopbackHold(std::move(socket)));
  return Outcome::held;
}

} // namespace zv
