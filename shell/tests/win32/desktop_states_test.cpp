#include <gtest/gtest.h>

#include <functional>

#include "desktop/win32/main_window.h"
#include "desktop/win32/tray.h"
#include "desktop/win32/web_view.h"
#include "desktop_program.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using wtest::Desktop;
using wtest::placement_file;
using wtest::TellingDesktop;

// At logoff, and when an installer's restart manager closes this program
// alone, the program stops the engine and then ends: no instance is left
// holding the single-instance name without a tray.
TEST(DesktopWindow, TheEndOfTheSessionStopsLikeQuit) {
  for (const LPARAM why : {LPARAM(ENDSESSION_LOGOFF), LPARAM(ENDSESSION_CLOSEAPP)}) {
    SCOPED_TRACE(why == ENDSESSION_LOGOFF ? "logoff" : "the restart manager");
    std::error_code ignored;
    std::filesystem::remove(placement_file(), ignored);
    Desktop desktop;
    HWND window = desktop.main_window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(desktop.tray(), nullptr);
    EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, why), TRUE);
    // Windows ends the process once the window has answered: by then the
    // engine stop has run and the place is saved, in that order.
    ::SendMessageW(window, WM_ENDSESSION, TRUE, why);
    EXPECT_TRUE(std::filesystem::exists(placement_file()));
    EXPECT_EQ(desktop.wait(), 0);
    EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);
    std::filesystem::remove(placement_file(), ignored);
  }
  // The name is free again: the next launch is the first instance.
  Desktop next;
  EXPECT_NE(next.tray(), nullptr);
  next.quit();
  EXPECT_EQ(next.wait(), 0);
}

// The runtime is told whenever nobody can see the page (minimised, hidden to
// the tray), and a minimised window never gives the page an empty size.
TEST(DesktopWindow, TheWebViewKnowsWhenTheWindowIsHiddenOrMinimised) {
  TellingDesktop telling;
  Desktop& desktop = telling.desktop;
  HWND window = desktop.main_window();
  ASSERT_NE(window, nullptr);
  HWND tray = desktop.tray(); // the web view is up
  ASSERT_NE(tray, nullptr);
  const auto told = [&](const char* visibility) {
    return wtest::eventually([&] { return telling.last("visible ") == visibility; });
  };
  EXPECT_TRUE(told("visible 1"));
  const struct {
    const char* what;
    std::function<void()> act;
    const char* visibility;
  } steps[] = {
      {"minimised", [&] { ::PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0); }, "visible 0"},
      {"restored", [&] { ::PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0); }, "visible 1"},
      {"closed to the tray", [&] { ::PostMessageW(window, WM_CLOSE, 0, 0); }, "visible 0"},
      {"shown from the tray", [&] { ::PostMessageW(tray, win32::TRAY_CALLBACK, 1, WM_LBUTTONUP); },
       "visible 1"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_TRUE(told(step.visibility));
  }
  EXPECT_EQ(telling.calls("bounds 0x0"), 0);
  EXPECT_GT(telling.last("bounds ").size(), std::string("bounds ").size());
  desktop.quit();
  EXPECT_EQ(desktop.wait(), 0);
}

// A runtime that never answers (a broken update): the setup gives up with
// the runtime's name, the window goes, and the name is free for the next
// launch.
TEST(DesktopProgram, ARuntimeThatNeverAnswersEndsTheStartWithItsName) {
  wtest::TempDir dir;
  auto errors = open_for_append(dir / L"stderr.txt");
  ASSERT_TRUE(errors);
  {
    Desktop desktop(ZV_DOUBLE_PROGRAM, &*errors, {{"ZV_DOUBLE_RUNTIME", "silent"}});
    EXPECT_EQ(desktop.wait(60s), 1);
  }
  const std::string said = wtest::read_file(dir / L"stderr.txt");
  EXPECT_NE(said.find("error while starting Zorvane Desktop: the Microsoft Edge WebView2 Runtime "
                      "did not answer within 5 s"),
            std::string::npos)
      << said;
  EXPECT_EQ(::FindWindowW(win32::MAIN_WINDOW_CLASS, nullptr), nullptr);
  EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);
  Desktop next;
  EXPECT_NE(next.tray(), nullptr);
  next.quit();
  EXPECT_EQ(next.wait(), 0);
}

// Started from the Start menu the program has no standard error, so a setup
// that fails inside the runtime's completion says why in a box: shown from
// the loop once the completion has returned, as the runtime allows no modal
// UI inside its callbacks. Once it is answered the program ends, and nothing
// of it is left.
TEST(DesktopProgram, ASetupFailedInTheRuntimesCompletionIsShownInABoxAfterIt) {
  const struct {
    const char* fault;
    std::string reason;
  } cases[] = {
      {"no script",
       "the web view could not take the page bridge: " + win32::hresult_text(E_ACCESSDENIED)},
      {"no controller", "the Microsoft Edge WebView2 Runtime could not start the web view: " +
                            win32::hresult_text(E_FAIL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    wtest::TempDir home;
    const auto log = home / L"runtime.txt";
    const wtest::EnvOverride env({{L"ZORVANE_HOME", home.path().native()},
                                  {L"ZV_DOUBLE_RUNTIME", win32::to_wide(c.fault)},
                                  {L"ZV_DOUBLE_LOG", log.native()}});
    wtest::WithoutStandardHandles program(ZV_DOUBLE_PROGRAM);
    HWND box = nullptr;
    ASSERT_TRUE(wtest::eventually(
        [&] { return (box = ::FindWindowW(L"#32770", win32::to_wide(PRODUCT_NAME).c_str())); }));
    wchar_t text[512] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 512); // a message box's text
    EXPECT_EQ(win32::to_utf8(text), "error while starting Zorvane Desktop: " + c.reason);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.wait(), 1U);
    const std::string told = wtest::read_file(log);
    EXPECT_EQ(told.find("a message loop inside"), std::string::npos) << told;
    EXPECT_EQ(::FindWindowW(win32::MAIN_WINDOW_CLASS, nullptr), nullptr);
    EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);
  }
}

SIZE icon_size(HICON icon) {
  ICONINFO info{};
  BITMAP bitmap{};
  if (icon == nullptr || !::GetIconInfo(icon, &info)) {
    return {};
  }
  ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) {
    ::DeleteObject(info.hbmColor);
  }
  ::DeleteObject(info.hbmMask);
  return {bitmap.bmWidth, bitmap.bmHeight};
}

// The notification area shows small icons: the program's own icon at the
// small-icon size, drawn again for the new size when the DPI changes.
TEST(Tray, TheIconIsTheProgramsOwnAtTheSmallIconSizeForTheDpi) {
  test::FakeToolkit app;
  auto tray = win32::Tray::create(::GetModuleHandleW(nullptr), app, MAKEINTRESOURCEW(32512));
  ASSERT_TRUE(tray) << tray.error().description;
  const UINT dpi = ::GetDpiForWindow((*tray)->window());
  const SIZE first = icon_size((*tray)->image());
  EXPECT_EQ(first.cx, ::GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  EXPECT_EQ(first.cy, ::GetSystemMetricsForDpi(SM_CYSMICON, dpi));
  EXPECT_LT(first.cx, ::GetSystemMetricsForDpi(SM_CXICON, dpi));

  const UINT doubled = dpi * 2;
  ASSERT_NE(::GetSystemMetricsForDpi(SM_CXSMICON, doubled),
            ::GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  RECT suggested{0, 0, 0, 0};
  ::SendMessageW((*tray)->window(), WM_DPICHANGED, MAKEWPARAM(doubled, doubled),
                 reinterpret_cast<LPARAM>(&suggested));
  const SIZE after = icon_size((*tray)->image());
  EXPECT_EQ(after.cx, ::GetSystemMetricsForDpi(SM_CXSMICON, doubled));
  EXPECT_EQ(after.cy, ::GetSystemMetricsForDpi(SM_CYSMICON, doubled));
}

} // namespace
} // namespace zv
