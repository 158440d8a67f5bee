// The reply judgements never accept what they must not.
#include <cstdlib>

#include "engine/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  // The 200 must stand in the first line; one in a later header does not count.
  if (zv::is_engine_reply(reply) &&
      (!reply.starts_with("HTTP/1.") || reply.find("zv-version") == std::string_view::npos ||
       reply.substr(0, reply.find('\n')).find(" 200") == std::string_view::npos)) {
    std::abort();
  }
  // Here a 200 anywhere will do, but the reply must also reach the minimum length.
  if (zv::is_quit_acknowledged(reply) &&
      (reply.size() < zv::QUIT_REPLY_MINIMUM || reply.find(" 200") == std::string_view::npos)) {
    std::abort();
  }
  return 0;
}
