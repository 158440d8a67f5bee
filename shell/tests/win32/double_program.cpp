// The Windows program with the web view runtime replaced by the double: the
// same window, tray, single instance and placement, for the tests under wine,
// which has no WebView2 runtime.
#include <chrono>
#include <string>
#include <string_view>

#include "desktop/win32/desktop.h"
#include "platform/win32/handle.h"
#include "webview_double.h"

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Where the lines go: the file ZV_DOUBLE_LOG names, for a test that starts
// the program without standard handles, else the error handle.
HANDLE log_handle() {
  static const zv::win32::UniqueHandle file = [] {
    const std::wstring name = variable(L"ZV_DOUBLE_LOG");
    return zv::win32::UniqueHandle(
        name.empty()
            ? nullptr
            : ::CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }();
  return file.valid() ? file.get() : ::GetStdHandle(STD_ERROR_HANDLE);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  static zv::wtest::RuntimeDouble runtime;
  zv::wtest::RuntimeDouble::current = &runtime;
  // The tests that drive this program from outside count what it was asked,
  // a line each. A program without a console has no C stream on its error
  // handle.
  runtime.on_call = [](std::string_view call) {
    const std::string line = std::string(call) + "\n";
    DWORD written = 0;
    ::WriteFile(log_handle(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  };
  // A runtime that never answers, for the test that names it (the program
  // then gives up well before a test's patience ends), or one that fails
  // the setup inside its completion.
  const std::wstring fault = variable(L"ZV_DOUBLE_RUNTIME");
  if (fault == L"silent") {
    runtime.creation.environment_never_completes = true;
  } else if (fault == L"no script") {
    runtime.refuse_script = E_ACCESSDENIED;
  } else if (fault == L"no controller") {
    runtime.creation.controller_fails = E_FAIL;
  }
  zv::win32::run_desktop(
      instance, [] { return zv::Result<zv::win32::EnvironmentEntry>(zv::wtest::double_entry); },
      std::chrono::seconds(5));
}
