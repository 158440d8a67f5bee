#pragma once
// Real folders, files, environment variables and processes for the Windows
// tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::wtest {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::wstring_view name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) variables of this process and puts the old
// values back on destruction.
class EnvOverride {
public:
  explicit EnvOverride(std::vector<std::pair<std::wstring, std::optional<std::wstring>>> vars);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

void write_file(const std::filesystem::path& path, std::string_view contents);
std::string read_file(const std::filesystem::path& path);

// The helper program built beside the tests.
std::filesystem::path helper_program();

bool process_alive(unsigned long id);

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace zv::wtest
