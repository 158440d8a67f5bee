#include "support/files.h"

#include <stdexcept>
#include <stdlib.h>

namespace zv::test {

// mkdtemp makes the folder the user's alone (0700), as the tests of file
// modes beneath it expect.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

} // namespace zv::test
