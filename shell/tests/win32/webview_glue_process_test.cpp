#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "identity/pages.h"
#include "platform/win32/wide.h"
#include "webview_glue.h"

namespace zv {
namespace {

using win32::to_utf8;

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
