#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/win32/toolkit.h"
#include "desktop/win32/ui_thread.h"
#include "identity/pages.h"
#include "identity/product.h"
#include "navigation_cases.h"
#include "platform/win32/wide.h"
#include "support.h"
#include "webview_glue.h"

namespace zv {
namespace {

using win32::to_utf8;
using win32::to_wide;

TEST_F(WebViewGlue, StartsOnThePackagedSplashPageWithItsScriptsAndHost) {
  EXPECT_EQ(runtime.record.browser_arguments, win32::BROWSER_ARGUMENTS);
  EXPECT_EQ(runtime.record.data_folder, L"C:\\data\\EBWebView");
  ASSERT_EQ(runtime.record.navigations.size(), 1U);
  EXPECT_EQ(to_utf8(runtime.record.navigations[0]), SPLASH_URL);
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->host, PACKAGED_HOST);
  EXPECT_EQ(runtime.record.resource_filters,
            std::vector<std::wstring>{L"http://app.zorvane.invalid/*"});
  ASSERT_EQ(runtime.record.document_scripts.size(), 1U);
  const std::string script = to_utf8(runtime.record.document_scripts[0]);
  // Frames get neither the bridge nor the link script.
  EXPECT_TRUE(script.starts_with("if (window.top === window) {"));
  EXPECT_NE(script.find("shellBridge"), std::string::npos);
  EXPECT_NE(script.find("__zvDesktop"), std::string::npos);
}

// The runtime registers the document script later: the first page is asked
// for only once it is, so the splash page always has its bridge.
TEST_F(WebViewGlue, TheFirstPageLoadsOnlyOnceItsScriptIsRegistered) {
  ASSERT_EQ(runtime.record.documents.size(), 1U);
  EXPECT_EQ(to_utf8(runtime.record.documents[0].address), SPLASH_URL);
  EXPECT_EQ(runtime.record.documents[0].scripts, 1U);
}

TEST_F(WebViewGlue, TopLevelNavigationsFollowThePolicy) {
  for (const auto& c : test::navigation_cases()) {
    app.opened.clear();
    EXPECT_EQ(runtime.start_navigation(to_wide(c.address)).cancelled, !c.allowed) << c.address;
    EXPECT_EQ(app.opened, c.opened) << c.address;
  }
  // The theme sentinel colours the caption: light, with dark text.
  app.opened.clear();
  EXPECT_TRUE(runtime.start_navigation(L"http://theme.zorvane.invalid/#FFFFFF").cancelled);
  EXPECT_TRUE(app.opened.empty());
  const auto calls = app.window->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "theme light"), calls.end());
}

// Alt+Left, the mouse's back button and the page's history.back() reach the
// runtime as a step back: from the engine page it never lands on the splash
// page while the engine answers, and does once the engine is given up on.
TEST_F(WebViewGlue, AStepBackFromTheEnginePageNeverStrandsTheWindow) {
  const std::wstring splash = to_wide(SPLASH_URL);
  const std::wstring engine = L"http://localhost:4395/";
  const std::pair<std::string_view, bool> cases[] = {
      {stage::OK, false}, {stage::STARTING, false}, {stage::ERROR, true}};
  for (const auto& [stage, lands_on_splash] : cases) {
    SCOPED_TRACE(std::string(stage));
    start_web();
    app.shell()->stage = std::string(stage);
    web->navigate(to_utf8(engine));
    ASSERT_TRUE(wtest::pump_runtime_until([this] { return runtime.ready(); }));
    app.window->set_url(test::engine_address(ENGINE_PORT));
    runtime.go_back();
    EXPECT_EQ(runtime.record.source, lands_on_splash ? splash : engine);
  }
}

TEST_F(WebViewGlue, NewWindowsNeverOpenAndOnlyTheUsersOwnGoToTheBrowser) {
  struct Case {
    std::wstring address;
    bool by_user;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {L"https://example.com/", true, {"https://example.com/"}},
      {L"mailto:someone@example.com", true, {"mailto:someone@example.com"}},
      {L"http://localhost:4395/other", true, {}},
      // A script in a frame, without the user: no window and nothing opened.
      {L"https://example.com/", false, {}},
      {L"mailto:someone@example.com", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.address) + (c.by_user ? " by the user" : " by a script"));
    app.opened.clear();
    EXPECT_TRUE(runtime.request_new_window(c.address, c.by_user).handled);
    EXPECT_EQ(app.opened, c.opened);
  }
}

TEST_F(WebViewGlue, PageCommandsAreAnsweredOnlyForThePackagedPage) {
  runtime.send_web_message(L"http://app.zorvane.invalid/index.html",
                           LR"({"zvBridge":1,"command":"shell_status","args":null})");
  runtime.send_web_message(L"http://localhost:4395/",
                           LR"({"zvBridge":2,"command":"shell_status","args":null})");
  runtime.send_web_message(L"http://app.zorvane.invalid/index.html",
                           LR"({"zvBridge":3,"command":"shell_nothing","args":null})");
  runtime.send_web_message(L"http://app.zorvane.invalid/index.html",
                           LR"({"command":"shell_status"})");
  runtime.send_web_message(L"http://app.zorvane.invalid/index.html", L"\"just text\"");
  // The runtime delivers the replies later.
  ASSERT_TRUE(wtest::pump_runtime_until([this] { return runtime.ready(); }));
  const auto& replies = runtime.record.posted_messages;
  ASSERT_EQ(replies.size(), 3U);
  EXPECT_EQ(to_utf8(replies[0]), R"({"ok":true,"value":["",""],"zvReply":1})");
  EXPECT_NE(to_utf8(replies[1]).find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(to_utf8(replies[1]).find(R"("zvReply":2)"), std::string::npos);
  EXPECT_NE(to_utf8(replies[2]).find("unknown command shell_nothing"), std::string::npos);

  // A reply still on its way when the page goes is lost with the page: here
  // the user steps back (Alt+Left) while it is delivered.
  web->navigate("http://localhost:4395/");
  ASSERT_TRUE(wtest::pump_runtime_until([this] { return runtime.ready(); }));
  runtime.send_web_message(L"http://app.zorvane.invalid/index.html",
                           LR"({"zvBridge":4,"command":"shell_status","args":null})");
  runtime.go_back();
  ASSERT_EQ(to_utf8(runtime.record.source), SPLASH_URL);
  ASSERT_TRUE(wtest::pump_runtime_until([this] { return runtime.ready(); }));
  EXPECT_EQ(replies.size(), 3U);
}

// The runtime's events and completions allow no message loop inside them:
// the double catches a handler that runs one.
TEST_F(WebViewGlue, TheRuntimesDoubleCatchesALoopRunInsideItsEvents) {
  wtest::TempDir folder;
  wtest::EnvOverride env({{L"XDG_DOWNLOAD_DIR", folder.path().native()}});
  runtime.start_download(L"http://localhost:4395/files/report.pdf", L"report.pdf");
  // The toast is shown from within the download's StateChanged event.
  app.window->on_script = [this](const std::string&) {
    ::PostMessageW(window, WM_NULL, 0, 0);
    MSG message{};
    ::PeekMessageW(&message, window, 0, 0, PM_REMOVE);
  };
  runtime.finish_download(true);
  app.window->on_script = nullptr;
  EXPECT_EQ(runtime.record.violations,
            std::vector<std::string>{"a message loop inside StateChanged"});
  runtime.record.violations.clear();
}

// ShellExecute may show the shell's own UI (no program for the address): the
// opener runs after the runtime's event, from the message loop, never in it.
TEST_F(WebViewGlue, TheSystemOpenerRunsFromTheLoopAfterTheRuntimesEvent) {
  ASSERT_TRUE(win32::start_ui_thread_queue(::GetModuleHandleW(nullptr)));
  struct Opened {
    std::string address;
    bool in_event;
  };
  std::vector<Opened> opened;
  win32::Win32Toolkit toolkit(app.shell(), [&](const std::string& address) {
    opened.push_back({address, runtime.in_event()});
  });
  start_web(&toolkit);

  const std::pair<const char*, std::function<void()>> events[] = {
      {"NavigationStarting", [this] { runtime.start_navigation(L"https://example.com/"); }},
      {"NewWindowRequested", [this] { runtime.request_new_window(L"https://example.com/"); }},
      {"WebMessageReceived",
       [this] {
         runtime.send_web_message(
             L"http://app.zorvane.invalid/index.html",
             LR"({"zvBridge":1,"command":"shell_open","args":{"what":"node"}})");
       }},
  };
  for (const auto& [event, raise] : events) {
    SCOPED_TRACE(event);
    opened.clear();
    raise();
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(wtest::pump_until([&] { return !opened.empty(); }));
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_TRUE(opened[0].address.starts_with("https://")) << opened[0].address;
    EXPECT_FALSE(opened[0].in_event);
  }
  web.reset(); // before the toolkit it was given
}

// A frame that asks to start another program reaches the runtime's launch
// event, not the navigation hook: refused, and nothing opened. The top level
// keeps its hook: mail goes to the opener, another program's scheme nowhere.
TEST_F(WebViewGlue, FramesCannotLaunchOtherPrograms) {
  const struct {
    const wchar_t* address;
    const wchar_t* origin;
    bool by_user;
    bool cross_origin;
  } frames[] = {
      {L"mailto:someone@example.com", L"https://example.com", true, true},
      {L"ms-settings:privacy", L"https://example.com", true, true},
      {L"calculator:", L"http://localhost:4395", false, false},
      {L"calculator:", L"http://localhost:4395", true, false},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(to_utf8(f.address) + " from " + to_utf8(f.origin));
    const auto launch = runtime.launch_from_frame(f.address, f.origin, f.by_user, f.cross_origin);
    EXPECT_TRUE(launch.raised);
    EXPECT_TRUE(launch.cancelled);
  }
  // The runtime itself blocks a cross-origin frame without the user.
  EXPECT_FALSE(
      runtime.launch_from_frame(L"calculator:", L"https://example.com", false, true).raised);

  EXPECT_TRUE(runtime.start_navigation(L"mailto:someone@example.com").cancelled);
  EXPECT_TRUE(runtime.start_navigation(L"calculator:").cancelled);
  EXPECT_TRUE(runtime.record.launched.empty());
  EXPECT_EQ(app.opened, std::vector<std::string>{"mailto:someone@example.com"});
}

} // namespace
} // namespace zv
