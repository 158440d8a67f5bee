#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "desktop/win32/page_hooks.h"
#include "desktop/win32/toolkit.h"
#include "desktop/win32/ui_thread.h"
#include "desktop/win32/web_view.h"
#include "identity/pages.h"
#include "navigation_cases.h"
#include "page/downloads.h"
#include "platform/win32/wide.h"
#include "support.h"
#include "support/fake_toolkit.h"
#include "webview_double.h"

namespace zv {
namespace {

using win32::to_utf8;
using win32::to_wide;
using wtest::RuntimeDouble;

class WebViewGlue : public ::testing::Test {
protected:
  void SetUp() override {
    window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
    start_web();
  }
  // A fresh runtime and web view on the window, for `toolkit` (the case's
  // recording one when none is named).
  void start_web(Toolkit* toolkit = nullptr) {
    web.reset();
    runtime.forget();
    runtime = RuntimeDouble();
    RuntimeDouble::current = &runtime;
    ready.reset();
    win32::WebView::Events events;
    events.address_changed = [this](std::optional<Url> address) { committed = address; };
    web = std::make_unique<win32::WebView>(window, toolkit != nullptr ? *toolkit : app, app.shell(),
                                           events, hang);
    web->start(wtest::double_entry, L"C:\\data\\EBWebView",
               [this](Result<bool> outcome) { ready = static_cast<bool>(outcome); });
    ASSERT_TRUE(wtest::pump_until([this] { return ready.has_value(); }));
    ASSERT_TRUE(*ready);
    // The first page loads later, as the runtime's navigations do.
    ASSERT_TRUE(wtest::pump_runtime_until([this] { return runtime.ready(); }));
    app.opened.clear();
  }
  void TearDown() override {
    EXPECT_EQ(runtime.record.violations, std::vector<std::string>{});
    web.reset();
    ::DestroyWindow(window);
    RuntimeDouble::current = nullptr;
  }

  // Takes one notice for the window off its queue.
  bool posted(UINT notice) {
    MSG message{};
    return ::PeekMessageW(&message, window, notice, notice, PM_REMOVE) != FALSE;
  }
  bool keeps_stopping_posted() { return posted(win32::PAGE_KEEPS_STOPPING); }

  RuntimeDouble runtime;
  // A page may stay unresponsive this long before the user is asked; the
  // double reports a busy page far more often.
  PageHangTiming hang{std::chrono::milliseconds(1000), std::chrono::milliseconds(500)};
  test::FakeToolkit app{std::make_shared<Shell>()};
  HWND window = nullptr;
  std::unique_ptr<win32::WebView> web;
  std::optional<bool> ready;
  std::optional<Url> committed;
};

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

TEST_F(WebViewGlue, PackagedHostServesThePagesWithTheirTypes) {
  const auto splash = runtime.request_resource(L"http://app.zorvane.invalid/index.html");
  ASSERT_TRUE(splash.answered);
  EXPECT_EQ(splash.status, 200);
  EXPECT_NE(splash.headers.find(L"Content-Type: text/html"), std::wstring::npos);
  EXPECT_EQ(splash.body, std::string(find_packaged_page("/index.html")->bytes));

  const auto icon = runtime.request_resource(L"http://app.zorvane.invalid/icon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_NE(icon.headers.find(L"Content-Type: image/svg+xml"), std::wstring::npos);

  // The runtime matches the filter after normalising the address.
  const auto shouted = runtime.request_resource(L"HTTP://App.Zorvane.Invalid:80/icon.svg#top");
  EXPECT_EQ(shouted.status, 200);
  EXPECT_NE(shouted.headers.find(L"Content-Type: image/svg+xml"), std::wstring::npos);

  const auto missing = runtime.request_resource(L"http://app.zorvane.invalid/secret.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.find("<"), std::string::npos);

  // Only the packaged host is ours to answer: the engine's pages, and the
  // packaged host at another port, never reach the handler.
  for (const wchar_t* elsewhere :
       {L"http://app.zorvane.invalid:8080/index.html", L"http://localhost:4395/index.html"}) {
    EXPECT_FALSE(runtime.request_resource(elsewhere).raised) << to_utf8(elsewhere);
  }
}

TEST_F(WebViewGlue, DownloadsLandUnderFreeWindowsNamesAndEndWithAToast) {
  wtest::TempDir folder;
  wtest::EnvOverride env({{L"XDG_DOWNLOAD_DIR", folder.path().native()}});
  wtest::write_file(folder / L"report.pdf", "old");

  auto first = runtime.start_download(L"http://localhost:4395/files/report.pdf",
                                      L"C:\\Users\\someone\\Downloads\\report.pdf");
  EXPECT_TRUE(first.handled);
  EXPECT_EQ(std::filesystem::path(first.destination), folder / L"report (1).pdf");
  runtime.finish_download(true);

  struct Case {
    std::wstring proposed;
    std::wstring expected;
  };
  for (const Case& c : std::vector<Case>{
           {L"C:\\x\\CON.txt", L"_CON.txt"}, {L"C:\\x\\notes. ", L"notes"}, {L"", L"report.pdf"}}) {
    const auto download =
        runtime.start_download(L"http://localhost:4395/files/report.pdf", c.proposed);
    if (c.proposed.empty()) {
      // No name proposed: the address's own, clear of the old file and of
      // the name the first download claimed.
      EXPECT_EQ(std::filesystem::path(download.destination), folder / L"report (2).pdf");
    } else {
      EXPECT_EQ(std::filesystem::path(download.destination), folder / c.expected);
    }
  }
  // The last one does not finish: its claim on the name goes with it.
  EXPECT_TRUE(std::filesystem::exists(folder / L"report (2).pdf"));
  runtime.finish_download(false);
  EXPECT_FALSE(std::filesystem::exists(folder / L"report (2).pdf"));
  EXPECT_EQ(wtest::read_file(folder / L"report.pdf"), "old");

  const auto scripts = app.window->scripts();
  ASSERT_EQ(scripts.size(), 2U);
  EXPECT_EQ(scripts[0], R"(window.toast&&window.toast("Saved to Downloads: report (1).pdf"))");
  EXPECT_EQ(scripts[1], R"(window.toast&&window.toast("The download didn't finish"))");

  // Every name taken: the runtime would replace the file at the plain name,
  // so the download does not run.
  // The user's files are empty here, and the runtime proposed the plain one:
  // the end of the refused download removes nothing of them.
  for (int n = 0; n <= DOWNLOAD_NAME_ATTEMPTS; ++n) {
    wtest::write_file(folder / (n == 0 ? L"plan.txt" : L"plan (" + std::to_wstring(n) + L").txt"),
                      "");
  }
  const auto refused = runtime.start_download(L"http://localhost:4395/files/plan.txt",
                                              (folder / L"plan.txt").native());
  EXPECT_TRUE(refused.cancelled);
  runtime.finish_download(false);
  EXPECT_TRUE(std::filesystem::exists(folder / L"plan.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / L"plan (999).txt"));
}

// The runtime resumes a download by itself after some interruptions: the
// download runs on under its claimed name, and the one toast comes at its
// real end.
TEST_F(WebViewGlue, ADownloadTheRuntimeResumesEndsOnceAtItsRealEnd) {
  wtest::TempDir folder;
  wtest::EnvOverride env({{L"XDG_DOWNLOAD_DIR", folder.path().native()}});
  const struct {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON pause;
    std::optional<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON> end; // none: it completes
    std::string toast;
  } cases[] = {
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE, std::nullopt,
       R"(window.toast&&window.toast("Saved to Downloads: data.bin"))"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT,
       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED,
       R"(window.toast&&window.toast("The download didn't finish"))"},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH,
       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED,
       R"(window.toast&&window.toast("The download didn't finish"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pause));
    start_web();
    app.window = std::make_shared<test::FakeWindow>();
    const auto download =
        runtime.start_download(L"http://localhost:4395/files/data.bin", L"C:\\x\\data.bin");
    const std::filesystem::path claimed(download.destination);
    runtime.interrupt_download(c.pause);
    EXPECT_TRUE(app.window->scripts().empty());
    EXPECT_TRUE(std::filesystem::exists(claimed));
    ASSERT_TRUE(wtest::pump_runtime_until(
        [&] { return runtime.download_state() == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS; }));
    EXPECT_TRUE(app.window->scripts().empty());
    if (c.end) {
      runtime.interrupt_download(*c.end);
    } else {
      runtime.finish_download(true);
    }
    EXPECT_EQ(app.window->scripts(), std::vector<std::string>{c.toast});
    EXPECT_EQ(std::filesystem::exists(claimed), !c.end);
    std::filesystem::remove(claimed);
  }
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

// Only the page's own process, when it dies, is the page's to reload; a
// report that it hangs reloads nothing (below). The browser process takes the
// whole web view, which the window makes again.
TEST_F(WebViewGlue, APageProcessThatDiesIsShownAgain) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int reloads;
    bool made_again;
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 0, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0, true},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    start_web();
    runtime.fail_process(c.kind);
    EXPECT_EQ(runtime.record.reloads, c.reloads);
    EXPECT_EQ(posted(win32::WEB_VIEW_ENDED), c.made_again);
    EXPECT_FALSE(keeps_stopping_posted());
  }
}

// The runtime reports a busy page as unresponsive again and again: a short
// spell reloads nothing and asks nothing; a page that stays so is asked
// about once, after the event, and only the user's Yes reloads it.
TEST_F(WebViewGlue, ABusyPageIsLeftToWorkAndAskedAboutOnlyWhenItStaysSo) {
  using std::chrono::milliseconds;
  const auto asked = [this] { return posted(win32::PAGE_NOT_RESPONDING); };
  // Past the gap without a report: the next spell is a new one.
  const auto answers_a_while = [this] {
    runtime.page_answers();
    wtest::pump_runtime_until([] { return false; }, 600);
  };
  runtime.make_page_busy(milliseconds(20));
  ASSERT_TRUE(wtest::pump_runtime_until([&] { return runtime.record.unresponsive_reports >= 3; }));
  answers_a_while();
  EXPECT_FALSE(asked());
  EXPECT_EQ(runtime.record.reloads, 0);

  for (const bool reload : {false, true}) {
    SCOPED_TRACE(reload ? "the user reloads" : "the user waits");
    runtime.make_page_busy(milliseconds(20));
    ASSERT_TRUE(wtest::pump_runtime_until(asked));
    const int reports = runtime.record.unresponsive_reports;
    ASSERT_TRUE(wtest::pump_runtime_until(
        [&] { return runtime.record.unresponsive_reports >= reports + 5; }));
    EXPECT_FALSE(asked()); // once a spell
    EXPECT_EQ(runtime.record.reloads, 0);
    web->answer_unresponsive(reload);
    EXPECT_EQ(runtime.record.reloads, reload ? 1 : 0);
    if (!reload) {
      // Still unresponsive a full limit after the answer: asked again.
      ASSERT_TRUE(wtest::pump_runtime_until(asked));
    }
    answers_a_while();
  }
}

// After the event the window makes a new runtime and web view, on the page
// that was shown or the one the shell asked for meanwhile, with the hooks in
// place; a browser that keeps ending is asked about, and Retry makes it again.
TEST_F(WebViewGlue, AWebViewWhoseBrowserEndedIsMadeAgainOnThePageShown) {
  const std::wstring engine_page = L"http://localhost:4395/";
  const std::wstring later_page = L"http://localhost:4395/later";
  web->navigate(to_utf8(engine_page));
  for (const bool asked_meanwhile : {false, true}) {
    SCOPED_TRACE(asked_meanwhile ? "a page asked for meanwhile" : "the page shown");
    const int environments = runtime.record.environments;
    runtime.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    ASSERT_TRUE(posted(win32::WEB_VIEW_ENDED));
    if (asked_meanwhile) {
      web->navigate(to_utf8(later_page));
    }
    const std::size_t navigations = runtime.record.navigations.size();
    web->restart();
    ASSERT_TRUE(wtest::pump_until([&] { return runtime.record.navigations.size() > navigations; }));
    EXPECT_EQ(runtime.record.navigations.back(), asked_meanwhile ? later_page : engine_page);
    EXPECT_EQ(runtime.record.environments, environments + 1);
    // The new web view has the hooks: an outside address still leaves.
    app.opened.clear();
    EXPECT_TRUE(runtime.start_navigation(L"https://example.com/").cancelled);
    EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.com/"});
  }
  EXPECT_EQ(runtime.record.closed_controllers, 2);
  EXPECT_EQ(runtime.record.reloads, 0);

  // The allowance is the page's: the fourth end within the minute is asked
  // about, and Retry makes the web view again.
  start_web();
  for (int end = 1; end <= 3; ++end) {
    runtime.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    ASSERT_TRUE(posted(win32::WEB_VIEW_ENDED)) << end;
    web->restart();
    ASSERT_TRUE(wtest::pump_until([&] { return runtime.ready(); }));
  }
  runtime.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_FALSE(posted(win32::WEB_VIEW_ENDED));
  EXPECT_TRUE(keeps_stopping_posted());
  const int environments = runtime.record.environments;
  web->try_again();
  // Asked again while the new one is being made: still one.
  web->restart();
  EXPECT_TRUE(wtest::pump_until([&] { return runtime.ready(); }));
  EXPECT_EQ(runtime.record.environments, environments + 1);
  EXPECT_EQ(runtime.record.closed_controllers, 4);

  // Left after the question, the shell's next page is another try too.
  for (int end = 1; end <= 4; ++end) {
    runtime.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    if (posted(win32::WEB_VIEW_ENDED)) {
      web->restart();
      ASSERT_TRUE(wtest::pump_until([&] { return runtime.ready(); }));
    }
  }
  ASSERT_TRUE(keeps_stopping_posted());
  const int left = runtime.record.environments;
  web->navigate("http://localhost:4395/next");
  ASSERT_TRUE(wtest::pump_until([&] { return runtime.ready(); }));
  EXPECT_EQ(runtime.record.environments, left + 1);
  EXPECT_EQ(runtime.record.navigations.back(), L"http://localhost:4395/next");
}

// A process that dies as soon as it starts is not started for good: the
// window is told once, after the event, and another try starts afresh,
// whether the user's or a new page the shell asks for.
TEST_F(WebViewGlue, APageProcessThatKeepsDyingIsLeftUntilAnotherTry) {
  const std::pair<const char*, std::function<void()>> tries[] = {
      {"the user tries again", [this] { web->try_again(); }},
      {"the shell asks for a page", [this] { web->navigate(std::string(SPLASH_URL)); }},
  };
  for (const auto& [what, another_try] : tries) {
    SCOPED_TRACE(what);
    start_web();
    for (int i = 0; i < 6; ++i) {
      runtime.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
    EXPECT_EQ(runtime.record.reloads, 3);
    // Once, however many ends follow: one question for the user.
    EXPECT_TRUE(keeps_stopping_posted());
    EXPECT_FALSE(keeps_stopping_posted());

    another_try();
    const int after = runtime.record.reloads;
    for (int i = 0; i < 3; ++i) {
      runtime.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
    EXPECT_EQ(runtime.record.reloads, after + 3);
    EXPECT_FALSE(keeps_stopping_posted());
  }
}

// The runtime throttles a page nobody sees; a minimised window's area is
// empty, and the page keeps its size for when the window comes back.
TEST_F(WebViewGlue, AHiddenOrMinimisedWindowHidesThePageWhichKeepsItsSize) {
  // Made while the window is not shown yet: told so at once, as the default
  // is not the runtime's to say.
  ASSERT_EQ(runtime.host.visibility, std::vector<bool>{false});
  struct Step {
    const char* what;
    int show;
    bool visible;
  };
  const Step steps[] = {{"shown", SW_SHOW, true},       {"minimised", SW_MINIMIZE, false},
                        {"restored", SW_RESTORE, true}, {"hidden to the tray", SW_HIDE, false},
                        {"shown again", SW_SHOW, true}, {"minimised again", SW_MINIMIZE, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ::ShowWindow(window, step.show);
    // As the window does on its size and show messages.
    web->fit(window);
    web->window_state_changed();
    ASSERT_FALSE(runtime.host.visibility.empty());
    EXPECT_EQ(runtime.host.visibility.back(), step.visible);
  }
  // Each change told once.
  EXPECT_EQ(runtime.host.visibility.size(), std::size(steps) + 1);
  ASSERT_FALSE(runtime.host.bounds.empty());
  for (const RECT& bounds : runtime.host.bounds) {
    EXPECT_GT(bounds.right - bounds.left, 0);
    EXPECT_GT(bounds.bottom - bounds.top, 0);
  }
}

} // namespace
} // namespace zv
