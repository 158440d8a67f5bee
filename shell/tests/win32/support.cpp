/*
 * Gives the Windows tests temporary folders, environment overrides, file access and process
 * checks. The two classes undo their work in their destructors, so a test that returns early still
 * cleans up. Polling through eventually() covers effects that other processes cause in their own
 * time.
 */
#include "support.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/process.h"
#include "platform/win32/handle.h"

namespace zv::wtest {
namespace {

// The first call returns the size with the terminator and the second the length without it: "abc"
// gives 4, then 3, so the resize drops the spare null.
std::optional<std::wstring> get_env(const std::wstring& name) {
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) {
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional(std::wstring());
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
  return value;
}

void put_env(const std::wstring& name, const std::optional<std::wstring>& value) {
  ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

} // namespace

TempDir::TempDir() {
  static int counter = 0;
  // The process id separates concurrent runs and the counter separates folders within one run.
  path_ =
      std::filesystem::temp_directory_path() /
      (L"zv-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a file still in use from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

EnvOverride::EnvOverride(std::vector<std::pair<std::wstring, std::optional<std::wstring>>> vars) {
  for (const auto& [name, value] : vars) {
    saved_.emplace_back(name, get_env(name));
    put_env(name, value);
  }
}

EnvOverride::~EnvOverride() {
  for (const auto& [name, value] : saved_) {
    put_env(name, value);
  }
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// A missing file reads as an empty string, which lets callers poll for one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path helper_program() {
  return program_file()->parent_path() / ZV_WIN_HELPER;
}

// A process handle is signalled once the process ends, so a timeout means it still runs. An id
// that cannot be opened counts as not alive.
bool process_alive(unsigned long id) {
  win32::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
  return process.valid() && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

} // namespace zv::wtest
