#pragma once
// A TCP connection to 127.0.0.1, closed on destruction. Every failure is a
// plain false or nullopt: the exchanges above it never report errors.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace zv {

#ifdef _WIN32
// A Winsock socket is closed with closesocket, not as a file.
class SocketHandle {
public:
  explicit SocketHandle(std::uintptr_t native);
  SocketHandle(SocketHandle&& other) noexcept;
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();
  bool valid() const;
  std::uintptr_t native() const { return native_; }

private:
  std::uintptr_t native_;
};
#else
using SocketHandle = FileHandle;
#endif

class LoopbackSocket {
public:
  // No name lookup; gives up after `limit`.
  static std::optional<LoopbackSocket> connect(std::uint16_t port, std::chrono::milliseconds limit);

  // Limits for each later send and read; a failure to set one is ignored.
  void set_send_limit(std::chrono::milliseconds limit);
  void set_receive_limit(std::chrono::milliseconds limit);
  bool send_all(std::string_view data);
  // Appends one read of at most `most` bytes; false on close, error or time-out.
  bool receive_some(std::string& into, std::size_t most);

private:
  explicit LoopbackSocket(SocketHandle handle) : handle_(std::move(handle)) {}
  SocketHandle handle_;
};

// The port on the IPv6 loopback address [::1], bound and never listened on:
// while it is held, connections there are refused and nobody else can take
// it, so a client that tries ::1 before 127.0.0.1 (as web views resolve
// "localhost") always ends up at 127.0.0.1.
class Ipv6LoopbackHold {
public:
  enum class Outcome { held, taken, no_ipv6 };
  // `taken` when another socket has the port there (or on every address).
  static Outcome try_hold(std::uint16_t port, std::optional<Ipv6LoopbackHold>& into);

private:
  explicit Ipv6LoopbackHold(SocketHandle handle) : handle_(std::move(handle)) {}
  SocketHandle handle_;
};

// Whether connections to [::1] and to 127.0.0.1 at the port reach the same
// program: one socket listening at both (every address, dual stack), or two
// of one process. False when nothing listens at one of them, when they
// belong to different programs, and when the system does not say.
bool one_program_at_both_loopbacks(std::uint16_t port);

} // namespace zv
