#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop/win32/web_view.h"
#include "support/fake_toolkit.h"
#include "webview_double.h"

namespace zv {
namespace {

using wtest::RuntimeDouble;

// A page without its bridge would leave the splash page's buttons dead: the
// setup fails with the runtime's reason, and no page is shown.
TEST(WebViewStart, ADocumentScriptTheRuntimeRefusesFailsTheSetup) {
  RuntimeDouble runtime;
  runtime.refuse_script = E_ACCESSDENIED;
  RuntimeDouble::current = &runtime;
  test::FakeToolkit app;
  std::optional<std::string> failure;
  {
    win32::WebView web(nullptr, app, app.shell(), {});
    web.start(wtest::double_entry, L"",
              [&](Result<bool> outcome) { failure = outcome ? "" : outcome.error().description; });
    EXPECT_TRUE(wtest::pump_until([&] { return failure.has_value(); }));
  }
  RuntimeDouble::current = nullptr;
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("the web view could not take the page bridge: ")) << *failure;
  EXPECT_NE(failure->find("(os error 5)"), std::string::npos) << *failure;
  EXPECT_TRUE(runtime.record.navigations.empty());
}

// Starts a web view on `runtime`, waits for its outcome and gives it: empty
// for a web view made, the reason otherwise. `calls` counts the outcomes
// given, also after a while longer.
std::string start_outcome(RuntimeDouble& runtime, int* calls = nullptr,
                          std::chrono::milliseconds answer_limit = std::chrono::milliseconds(300)) {
  RuntimeDouble::current = &runtime;
  test::FakeToolkit app;
  std::optional<std::string> outcome;
  int given = 0;
  {
    win32::WebView::Events events;
    events.address_changed = [](std::optional<Url>) {};
    win32::WebView web(nullptr, app, app.shell(), events, {}, answer_limit);
    web.start(wtest::double_entry, L"", [&](Result<bool> made) {
      ++given;
      outcome = made ? "" : made.error().description;
    });
    EXPECT_TRUE(wtest::pump_until([&] { return outcome.has_value(); }));
    wtest::pump_until([] { return false; }, 2 * static_cast<DWORD>(answer_limit.count()));
  }
  runtime.forget();
  RuntimeDouble::current = nullptr;
  if (calls != nullptr) {
    *calls = given;
  }
  return outcome.value_or("(no outcome)");
}

// The runtime fails late, through its completion handler, or never answers
// (a broken update): the setup ends once, with a reason naming the runtime,
// and no page is asked for.
TEST(WebViewStart, ARuntimeThatFailsOrNeverAnswersEndsTheSetupNamingIt) {
  struct Case {
    const char* what;
    wtest::CreationFault fault;
    const char* reason;
  };
  const auto fault = [](auto set) {
    wtest::CreationFault made;
    set(made);
    return made;
  };
  const Case cases[] = {
      {"the environment fails", fault([](auto& f) { f.environment_fails = E_FAIL; }),
       "the Microsoft Edge WebView2 Runtime could not start the web view: "},
      {"the environment finds no runtime",
       fault([](auto& f) { f.environment_fails = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }),
       "the Microsoft Edge WebView2 Runtime is not installed (get it from "},
      {"the controller fails", fault([](auto& f) { f.controller_fails = E_UNEXPECTED; }),
       "the Microsoft Edge WebView2 Runtime could not start the web view: "},
      {"the environment never comes", fault([](auto& f) { f.environment_never_completes = true; }),
       "the Microsoft Edge WebView2 Runtime did not answer within 1 s; "},
      {"the controller never comes", fault([](auto& f) { f.controller_never_completes = true; }),
       "the Microsoft Edge WebView2 Runtime did not answer within 1 s; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeDouble runtime;
    runtime.creation = c.fault;
    int calls = 0;
    const std::string reason = start_outcome(runtime, &calls);
    EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(runtime.record.navigations.empty());
  }
  // A healthy runtime within the limit.
  RuntimeDouble healthy;
  EXPECT_EQ(start_outcome(healthy), "");
  EXPECT_EQ(healthy.record.navigations.size(), 1U);
}

// The runtime applies its default (SmartScreen on) at the first navigation of
// a web view that has not switched it off: the setting is put before it. An
// older runtime without the setting starts all the same, with the browser
// argument alone.
TEST(WebViewStart, SmartScreenIsSwitchedOffBeforeTheFirstPageWhereTheRuntimeOffersIt) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "ICoreWebView2Settings8" : "an older runtime");
    RuntimeDouble runtime;
    runtime.creation.settings8 = offered;
    EXPECT_EQ(start_outcome(runtime), "");
    EXPECT_NE(runtime.record.browser_arguments.find(L"msSmartScreenProtection"),
              std::wstring::npos);
    if (offered) {
      EXPECT_EQ(runtime.host.reputation_checking, std::optional<bool>(false));
      EXPECT_EQ(runtime.host.navigations_before_reputation, 0U);
    } else {
      EXPECT_FALSE(runtime.host.reputation_checking);
    }
    EXPECT_EQ(runtime.record.navigations.size(), 1U);
  }
}

TEST(WebViewStart, AMissingRuntimeIsReportedAsSuch) {
  RuntimeDouble runtime;
  runtime.refuse = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  RuntimeDouble::current = &runtime;
  test::FakeToolkit app;
  win32::WebView web(nullptr, app, app.shell(), {});
  std::optional<std::string> failure;
  web.start(wtest::double_entry, L"",
            [&](Result<bool> outcome) { failure = outcome ? "" : outcome.error().description; });
  RuntimeDouble::current = nullptr;
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("the Microsoft Edge WebView2 Runtime is not installed"))
      << *failure;
}

} // namespace
} // namespace zv
