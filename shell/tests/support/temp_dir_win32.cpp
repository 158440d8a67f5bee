#include "support/files.h"

#include <random>
#include <stdexcept>
#include <string>

namespace zv::test {

// No mkdtemp here: a random name, taken only when the folder did not exist.
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        std::filesystem::temp_directory_path() / ("zv-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

} // namespace zv::test
