// The tail of any log, whole or only its end: at most six non-blank lines of
// valid text, each short, with no terminal escape left in it.
#include <cstdlib>

#include "engine/bridge_log.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool whole = (data[0] & 1) != 0;
  const std::string tail =
      zv::tail_of_text(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), whole);
  if (!zv::is_valid_utf8(tail) || tail.ends_with('\n') || tail.find('\x1B') != std::string::npos) {
    std::abort();
  }
  std::size_t lines = 0;
  std::string_view rest = tail;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (zv::is_blank_utf8(line) || line.size() > zv::LOG_TAIL_LINE_LIMIT + zv::ELLIPSIS.size()) {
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
