/*
 * Writes, reads and removes real files for the tests, and polls for conditions that another thread
 * or process brings about.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace zv::test {

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, so a folder that cannot be
  // removed stays behind quietly.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the clock, so it runs at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace zv::test
