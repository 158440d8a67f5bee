#pragma once
// The Windows program driven from outside under wine: started with the
// runtime double (or the real loader), found by its windows, quit through its
// tray, and what it asked the runtime read back.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/win32/known_folder.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/tray.h"
#include "identity/product.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "support.h"

namespace zv::wtest {

using namespace std::chrono_literals;

inline std::filesystem::path placement_file() {
  return *win32::known_folder(FOLDERID_RoamingAppData) / win32::to_wide(APPLICATION_ID) /
         PLACEMENT_FILE;
}

using Env = std::vector<std::pair<std::string, std::string>>;

// The program with the runtime double, in a workspace with no engine, so
// nothing but the window, the tray and the instance is at work, unless
// `env` names another.
class Desktop {
public:
  explicit Desktop(const std::filesystem::path& program = ZV_DOUBLE_PROGRAM,
                   const FileHandle* errors = nullptr, const Env& env = {}) {
    SpawnRequest request;
    request.program = program;
    request.env = {{"ZORVANE_HOME", win32::to_utf8(home_.path().native())}};
    for (const auto& [name, value] : env) {
      std::erase_if(request.env, [&](const auto& entry) { return entry.first == name; });
      request.env.emplace_back(name, value);
    }
    request.err = errors;
    auto spawned = spawn_process(request);
    EXPECT_TRUE(spawned) << spawned.error().description;
    if (spawned) {
      process_.emplace(std::move(*spawned));
    }
  }
  ~Desktop() {
    if (process_ && !process_->has_exited().value_or(true)) {
      process_->terminate();
      process_->wait(10s);
    }
  }
  HWND main_window() {
    HWND found = nullptr;
    wtest::eventually([&] { return (found = ::FindWindowW(win32::MAIN_WINDOW_CLASS, nullptr)); });
    return found;
  }
  HWND tray() {
    HWND found = nullptr;
    wtest::eventually([&] { return (found = ::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr)); });
    return found;
  }
  std::optional<int> wait(std::chrono::milliseconds limit = 20s) { return process_->wait(limit); }
  void quit() { ::PostMessageW(tray(), WM_COMMAND, win32::TRAY_FIRST_COMMAND + 3, 0); }

private:
  wtest::TempDir home_;
  std::optional<ChildProcess> process_;
};

// A program started as the Start menu starts it: without a console or any
// standard handle, so it has nowhere to write why it ends. Ended with the
// test if it is still running.
class WithoutStandardHandles {
public:
  explicit WithoutStandardHandles(const std::wstring& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES; // all three null
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + program + L"\"";
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &info);
    EXPECT_TRUE(started) << os_error_text(static_cast<int>(::GetLastError()));
    if (started) {
      ::CloseHandle(info.hThread);
      process_.reset(info.hProcess);
    }
  }
  ~WithoutStandardHandles() {
    if (process_.valid() && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 2);
      ::WaitForSingleObject(process_.get(), 10000);
    }
  }
  WithoutStandardHandles(const WithoutStandardHandles&) = delete;
  WithoutStandardHandles& operator=(const WithoutStandardHandles&) = delete;
  // The exit code, once it has ended within `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit = 20s) {
    DWORD code = 0;
    if (!process_.valid() ||
        ::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process_.get(), &code)) {
      return std::nullopt;
    }
    return code;
  }

private:
  win32::UniqueHandle process_;
};

inline bool visible(HWND window) {
  return ::IsWindowVisible(window) != FALSE;
}

// The double program, writing a line for each thing the runtime is asked
// (see double_program.cpp).
struct TellingDesktop {
  // How often the runtime was asked `call`.
  int calls(const std::string& call) const {
    const std::string log = wtest::read_file(dir / L"stderr.txt");
    const std::string line = call + "\n";
    int count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++count;
    }
    return count;
  }
  // The last thing the runtime was asked that begins with `prefix`.
  std::string last(const std::string& prefix) const {
    const std::string log = wtest::read_file(dir / L"stderr.txt");
    std::string found;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = std::min(log.find('\n', at), log.size());
      if (log.compare(at, prefix.size(), prefix) == 0) {
        found = log.substr(at, end - at);
      }
      at = end + 1;
    }
    return found;
  }

  wtest::TempDir dir;
  Result<FileHandle> errors = open_for_append(dir / L"stderr.txt");
  Desktop desktop{ZV_DOUBLE_PROGRAM, errors ? &*errors : nullptr};
};

} // namespace zv::wtest
