#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <winsock2.h>

#include "app/placement.h"
#include "desktop/win32/known_folder.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/single_instance.h"
#include "desktop/win32/tray.h"
#include "desktop_program.h"
#include "identity/product.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "support.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using wtest::Desktop;
using wtest::placement_file;
using wtest::TellingDesktop;
using wtest::visible;

TEST(DesktopWindow, CloseHidesTheTrayAndASecondLaunchBringItBackAndQuitEnds) {
  std::error_code ignored;
  std::filesystem::remove(placement_file(), ignored);
  Desktop desktop;
  HWND window = desktop.main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wtest::eventually([&] { return visible(window); }));
  wchar_t title[64] = {};
  ::GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::wstring(title), L"Zorvane Workspace");

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wtest::eventually([&] { return !visible(window); }));
  HWND tray = desktop.tray();
  ASSERT_NE(tray, nullptr);
  // A pressed left button does nothing; its release shows the window.
  ::SendMessageW(tray, win32::TRAY_CALLBACK, 1, WM_LBUTTONDOWN);
  EXPECT_FALSE(visible(window));
  ::PostMessageW(tray, win32::TRAY_CALLBACK, 1, WM_LBUTTONUP);
  EXPECT_TRUE(wtest::eventually([&] { return visible(window); }));

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wtest::eventually([&] { return !visible(window); }));
  Desktop second;
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(wtest::eventually([&] { return visible(window); }));
  EXPECT_EQ(::FindWindowW(win32::MAIN_WINDOW_CLASS, nullptr), window);

  desktop.quit();
  EXPECT_EQ(desktop.wait(), 0);
  EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);
}

// A first instance running with other rights (started as administrator)
// holds the name where this launch may not open it: still a second launch,
// which hands over and ends, not a second tray beside a second watchdog.
TEST(DesktopWindow, ANameHeldWithOtherRightsMakesASecondLaunch) {
  SECURITY_DESCRIPTOR nobody{};
  ACL empty{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
  const std::wstring name = L"Local\\" + win32::to_wide(APPLICATION_ID);
  win32::UniqueHandle held(::CreateMutexW(&attributes, FALSE, name.c_str()));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::CreateMutexW(nullptr, FALSE, name.c_str()), nullptr); // refused, as to the program

  Desktop second;
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);
}

TEST(Tray, MenuItemsInOrderAndEveryClickGoesToTheCore) {
  test::FakeToolkit app;
  auto tray = win32::Tray::create(::GetModuleHandleW(nullptr), app, nullptr);
  ASSERT_TRUE(tray) << tray.error().description;
  EXPECT_EQ((*tray)->image(), nullptr); // no icon named: an icon without an image
  HMENU menu = (*tray)->menu();
  ASSERT_EQ(::GetMenuItemCount(menu), 4);
  std::vector<std::wstring> texts;
  for (int place = 0; place < 4; ++place) {
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, place, text, 64, MF_BYPOSITION);
    texts.push_back(text);
    EXPECT_EQ(::GetMenuItemID(menu, place) == 0 ? 0U : ::GetMenuItemID(menu, place),
              place == 2 ? 0U : win32::TRAY_FIRST_COMMAND + place);
  }
  EXPECT_EQ(texts,
            (std::vector<std::wstring>{L"Open Zorvane", L"Open in browser", L"", L"Quit Zorvane"}));

  HWND window = ::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr);
  ASSERT_NE(window, nullptr);
  ::SendMessageW(window, win32::TRAY_CALLBACK, 1, WM_LBUTTONDOWN);
  ::SendMessageW(window, win32::TRAY_CALLBACK, 1, WM_MBUTTONUP);
  EXPECT_TRUE(app.window->calls().empty());
  ::SendMessageW(window, win32::TRAY_CALLBACK, 1, WM_LBUTTONUP);
  EXPECT_EQ(app.window->calls(), (std::vector<std::string>{"unminimise", "show", "focus"}));
  ::SendMessageW(window, WM_COMMAND, win32::TRAY_FIRST_COMMAND + 1, 0);
  EXPECT_EQ(app.opened, std::vector<std::string>{"http://localhost:4395/"});
  ::SendMessageW(window, WM_COMMAND, win32::TRAY_FIRST_COMMAND + 3, 0);
  EXPECT_EQ(app.exit_code, 0);
  tray->reset();
  EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);
}

TEST(DesktopWindow, OpensMaximisedWhenLeftSoAndIgnoresAPlaceOffEveryScreen) {
  // A maximised window minimised to the taskbar comes back maximised, so it
  // was left maximised too.
  for (const bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "maximised, then minimised" : "maximised");
    Placements remembered;
    remembered["main"] = Placement{1000, 700, -40000, -40000, false, false, true};
    ASSERT_TRUE(save_placements(placement_file(), remembered));
    {
      Desktop desktop;
      HWND window = desktop.main_window();
      ASSERT_NE(window, nullptr);
      RECT area{};
      ::GetWindowRect(window, &area);
      EXPECT_GT(area.right, 0);
      EXPECT_GT(area.bottom, 0);
      EXPECT_EQ(area.right - area.left, 1000);
      ::PostMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      ASSERT_TRUE(wtest::eventually([&] { return ::IsZoomed(window) != FALSE; }));
      if (minimised) {
        ::PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(wtest::eventually([&] { return ::IsIconic(window) != FALSE; }));
      }
      desktop.quit();
      EXPECT_EQ(desktop.wait(), 0);
    }
    const auto saved = load_placements(placement_file());
    ASSERT_TRUE(saved.contains("main"));
    EXPECT_TRUE(saved.at("main").maximized);
    {
      Desktop desktop;
      HWND window = desktop.main_window();
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(wtest::eventually([&] { return ::IsZoomed(window) != FALSE; }));
      desktop.quit();
      EXPECT_EQ(desktop.wait(), 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(placement_file(), ignored);
}

// The runtime places the page's pop-ups, such as a select's list, by the
// window, so it hears of every move.
TEST(DesktopWindow, TheWebViewHearsOfEveryMove) {
  TellingDesktop telling;
  Desktop& desktop = telling.desktop;
  HWND window = desktop.main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(desktop.tray(), nullptr); // the web view is up
  for (const int step : {1, 2}) {
    const int before = telling.calls("parent moved");
    ::SetWindowPos(window, nullptr, 40 * step, 30 * step, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(wtest::eventually([&] { return telling.calls("parent moved") > before; }))
        << "move " << step;
  }
  desktop.quit();
  EXPECT_EQ(desktop.wait(), 0);
}

// The runtime's browser process ended, and the web view with it: the window
// makes a new one and goes on, with the same tray.
TEST(DesktopWindow, AWebViewWhoseBrowserEndedIsMadeAgain) {
  TellingDesktop telling;
  Desktop& desktop = telling.desktop;
  HWND window = desktop.main_window();
  ASSERT_NE(window, nullptr);
  HWND tray = desktop.tray(); // the web view is up
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(telling.calls("environment"), 1);
  ::PostMessageW(window, win32::WEB_VIEW_ENDED, 0, 0);
  EXPECT_TRUE(wtest::eventually([&] { return telling.calls("environment") == 2; }));
  EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), tray);
  desktop.quit();
  EXPECT_EQ(desktop.wait(), 0);
}

// The page's process keeps ending: the window asks, with the product's
// words, after the runtime's event, and shows itself to ask, even from the
// tray. Retry loads the page again; Cancel leaves it; neither ends the program.
TEST(DesktopWindow, APageThatKeepsStoppingIsAskedAboutAndRetryLoadsItAgain) {
  TellingDesktop telling;
  Desktop& desktop = telling.desktop;
  HWND window = desktop.main_window();
  ASSERT_NE(window, nullptr);
  // The tray comes once the web view is up: only then can its page's process
  // end, and only then can Retry reload anything.
  ASSERT_NE(desktop.tray(), nullptr);
  const auto reloads = [&] { return telling.calls("reload"); };
  struct Case {
    int answer;
    int reloads;
  };
  for (const auto& c : {Case{IDCANCEL, 0}, Case{IDRETRY, 1}}) {
    SCOPED_TRACE(c.answer);
    ::PostMessageW(window, WM_CLOSE, 0, 0); // hidden to the tray
    ASSERT_TRUE(wtest::eventually([&] { return !visible(window); }));
    ::PostMessageW(window, win32::PAGE_KEEPS_STOPPING, 0, 0);
    HWND box = nullptr;
    ASSERT_TRUE(wtest::eventually(
        [&] { return (box = ::FindWindowW(L"#32770", win32::to_wide(PRODUCT_NAME).c_str())); }));
    EXPECT_EQ(::GetWindow(box, GW_OWNER), window);
    EXPECT_TRUE(visible(window));
    wchar_t text[128] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 128); // a message box's text
    EXPECT_EQ(win32::to_utf8(text), PAGE_STOPPED_TEXT);
    const int before = reloads();
    ::PostMessageW(box, WM_COMMAND, c.answer, 0);
    EXPECT_TRUE(wtest::eventually([&] { return ::IsWindow(box) == FALSE; }));
    EXPECT_TRUE(wtest::eventually([&] { return reloads() - before == c.reloads; }));
    EXPECT_TRUE(::IsWindowEnabled(window));
  }
  desktop.quit();
  EXPECT_EQ(desktop.wait(), 0);
}

// A page can save a bridge.js into the folder downloads land in: the program
// never takes that folder for its workspace. Node.js is found (an empty file
// that never runs), so a workspace taken gets as far as the engine's log,
// as the first case shows, within the time the second case waits.
TEST(DesktopProgram, NeverTakesTheDownloadFolderForItsWorkspace) {
  using namespace std::chrono_literals;
  wtest::TempDir node;
  wtest::write_file(node / L"node.exe", "");
  const auto utf8 = [](const wtest::TempDir& dir) { return win32::to_utf8(dir.path().native()); };
  const struct {
    const char* name;
    bool downloads_there;
  } cases[] = {
      {"downloads land elsewhere", false},
      {"the workspace named is where downloads land", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wtest::TempDir workspace;
    wtest::TempDir elsewhere;
    wtest::write_file(workspace / L"bridge.js", "");
    Desktop desktop(ZV_DOUBLE_PROGRAM, nullptr,
                    {{"ZORVANE_HOME", utf8(workspace)},
                     {"XDG_DOWNLOAD_DIR", utf8(c.downloads_there ? workspace : elsewhere)},
                     {"PATH", utf8(node)}});
    ASSERT_NE(desktop.main_window(), nullptr);
    const auto log_folder = workspace / L".zorvane";
    if (c.downloads_there) {
      std::this_thread::sleep_for(10s);
      EXPECT_FALSE(std::filesystem::exists(log_folder));
    } else {
      EXPECT_TRUE(wtest::eventually([&] { return std::filesystem::exists(log_folder); }, 10s));
    }
    desktop.quit();
    EXPECT_EQ(desktop.wait(), 0);
  }
}

// The real program: wine has no WebView2 runtime.
TEST(DesktopProgram, WithoutTheWebViewRuntimeItEndsWithAClearMessageAndNothingElse) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(4395);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  wtest::TempDir dir;
  auto errors = open_for_append(dir / L"stderr.txt");
  ASSERT_TRUE(errors);
  {
    Desktop desktop(ZV_PROGRAM, &*errors);
    EXPECT_EQ(desktop.wait(60s), 1);
  }
  const std::string said = wtest::read_file(dir / L"stderr.txt");
  EXPECT_TRUE(said.starts_with("error while starting Zorvane Desktop: the Microsoft Edge WebView2 "
                               "Runtime is not installed"))
      << said;
  EXPECT_EQ(::FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr), nullptr);

  // Nothing was probed: no connection ever reached the engine's port.
  u_long non_blocking = 1;
  ::ioctlsocket(listener, FIONBIO, &non_blocking);
  EXPECT_EQ(::accept(listener, nullptr, nullptr), INVALID_SOCKET);
  ::closesocket(listener);
  ::WSACleanup();
}

} // namespace
} // namespace zv
