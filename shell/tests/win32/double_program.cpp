// The Windows program with the web view runtime replaced by the double: the
// same window, tray, single instance and placement, for the tests under wine,
// which has no WebView2 runtime.
#include <chrono>
#include <string>
#include <string_view>

#include "desktop/win32/desktop.h"
#include "webview_double.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  static zv::wtest::RuntimeDouble runtime;
  zv::wtest::RuntimeDouble::current = &runtime;
  // The tests that drive this program from outside count what it was asked,
  // a line each. A program without a console has no C stream on its error
  // handle.
  runtime.on_call = [](std::string_view call) {
    const std::string line = std::string(call) + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr);
  };
  // A runtime that never answers, for the test that names it; the program
  // then gives up well before a test's patience ends.
  wchar_t fault[16] = {};
  if (::GetEnvironmentVariableW(L"ZV_DOUBLE_RUNTIME", fault, 16) > 0 &&
      std::wstring(fault) == L"silent") {
    runtime.creation.environment_never_completes = true;
  }
  zv::win32::run_desktop(
      instance, [] { return zv::Result<zv::win32::EnvironmentEntry>(zv::wtest::double_entry); },
      std::chrono::seconds(5));
}
