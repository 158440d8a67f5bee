// The tail of any log: at most six non-blank lines of valid text.
#include <cstdlib>

#include "engine/bridge_log.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tail =
      zv::tail_of_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!zv::is_valid_utf8(tail) || tail.ends_with('\n')) {
    std::abort();
  }
  std::size_t lines = 0;
  std::string_view rest = tail;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (zv::is_blank_utf8(rest.substr(0, end))) {
      std::abort();
    }
    ++lines;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (lines > zv::LOG_TAIL_LINES) {
    std::abort();
  }
  return 0;
}
