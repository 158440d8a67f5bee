// Steps back through the real WebKitGTK's history from the engine's page.

#include <gtest/gtest.h>

#include "desktop/gtk/main_window.h"
#include "desktop/gtk/toolkit.h"
#include "engine/shell.h"
#include "identity/pages.h"
#include "support/loopback_server.h"
#include "webview_harness.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// The page's own history.back() (a web app's Back or Cancel button) after the
// window came from the splash page to the engine's: while the engine answers
// the engine's page stays, so the splash page never says "Starting" for good;
// once the engine is given up on, the step is the user's to take.
TEST(History, AStepBackFromTheEnginePageLandsOnTheSplashPageOnlyWithoutAnEngine) {
  test::LoopbackServer engine{[](const std::string&) {
    return test::Reply{test::http_reply("text/html", "<title>engine</title>")};
  }};
  const std::string home = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";
  const std::string splash(SPLASH_URL);
  const std::pair<std::string_view, std::string> cases[] = {{stage::OK, home},
                                                            {stage::ERROR, splash}};
  for (const auto& [stage, lands_on] : cases) {
    SCOPED_TRACE(std::string(stage));
    Tuning tuning;
    tuning.port = engine.port();
    auto shell = std::make_shared<Shell>(tuning);
    shell->stage = std::string(stage);
    gtk::GtkToolkit toolkit{nullptr, shell};
    auto window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
    toolkit.set_main_window(window);
    WebKitWebView* view = window->web_view();
    ASSERT_TRUE(test::wait_for_page(view, splash));
    window->navigate(home);
    ASSERT_TRUE(test::wait_for_page(view, home));

    test::eval(view, "history.back(); 0");
    if (lands_on == home) {
      test::spin_until([] { return false; }, 1500ms); // a step back would have landed by now
    }
    EXPECT_TRUE(test::wait_for_page(view, lands_on));
    EXPECT_EQ(test::eval(view, "location.href"), "\"" + lands_on + "\"");
  }
}

} // namespace
} // namespace zv
