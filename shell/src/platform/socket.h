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
  explicit LoopbackSocket(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

} // namespace zv
