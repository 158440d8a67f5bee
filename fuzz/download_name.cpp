// Whatever the web view proposes, the chosen name is one plain file name.
#include <cstdlib>

#include "page/downloads.h"
#include "util/utf8.h"

// The first NUL splits the input into proposed name and address; without one, all of it is the
// name and the address is empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view proposed = input.substr(0, split);
  const std::string_view address =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string name = zv::download_file_name(proposed, address);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || !zv::is_valid_utf8(name)) {
    std::abort();
  }
  // Joining the parts must restore the name, and a result such as ".bashrc" may not be split into
  // extension alone.
  const auto parts = zv::split_file_name(name);
  if (parts.stem + parts.extension != name || parts.stem.empty()) {
    std::abort();
  }
  return 0;
}
