#pragma once
// The two HTTP/1.0 exchanges with the engine on 127.0.0.1, written on plain
// sockets. Synchronous, lock-free, never report an error: false covers every
// failure and nothing stays open.

#include <string>
#include <string_view>

#include "engine/tuning.h"

namespace zv {

// The value of the x-zorvane header the engine expects on a quit request.
constexpr std::string_view QUIT_MARKER = "zorvane-desktop";
constexpr std::size_t PROBE_READ_PIECE = 4096;
constexpr std::size_t PROBE_READ_LIMIT = 8192;
constexpr std::size_t QUIT_READ_LIMIT = 64;
constexpr std::size_t QUIT_REPLY_MINIMUM = 13;

std::string probe_request(std::uint16_t port);
std::string quit_request(std::uint16_t port);

// Judgements of what was read.
bool is_engine_reply(std::string_view reply);
bool is_quit_acknowledged(std::string_view reply);

// Each returns within its bound (tuning.h), whatever the peer does.
bool probe_engine(const Tuning& tuning = {});
bool request_quit(const Tuning& tuning = {});

// Whether something accepts connections on the engine port.
bool port_taken(const Tuning& tuning = {});

} // namespace zv
