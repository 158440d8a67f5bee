/*
 * Runs a table of history steps through allow_history_step and compares both the verdict and the
 * addresses handed to the opener outside the window. The stage and the page shown are set on a new
 * shell and a fake window before the call, so a row's outcome rests on those two and on the step's
 * target. No engine runs and nothing is really loaded.
 */
#include <gtest/gtest.h>

#include "page/navigation.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

// A step back or forward through the window's history, from the page shown,
// with the stage the shell is at.
TEST(HistoryStep, NeverLandsOnTheSplashPageWhileTheEngineAnswers) {
  const Url splash = test::splash_address();
  const Url engine = test::engine_address(ENGINE_PORT);
  const Url deeper = test::engine_address(ENGINE_PORT, "/boards/7");
  const Url blank{"about", "", std::nullopt, "blank", std::nullopt, "about:blank"};
  const Url outside{"https", "example.com", std::nullopt,
                    "/",     std::nullopt,  "https://example.com/"};
  struct Case {
    const char* what;
    std::string_view stage;
    std::optional<Url> shown;
    Url to;
    bool allowed;
    std::vector<std::string> opened;
  };
  // Neither the stage nor the target decides alone. With STARTING and the splash page as target,
  // the step is refused from the engine page but allowed from the splash page itself; with ERROR
  // it is allowed from the engine page too.
  const Case cases[] = {
      {"back to the splash page, the engine confirmed", stage::OK, engine, splash, false, {}},
      {"from deeper in the engine", stage::OK, deeper, splash, false, {}},
      {"from a page the policy allowed", stage::OK, blank, splash, false, {}},
      {"the address unread", stage::OK, std::nullopt, splash, false, {}},
      {"the engine page shown by a start", stage::STARTING, engine, splash, false, {}},
      {"shown by a restart", stage::RESTARTING, engine, splash, false, {}},
      {"the engine given up on", stage::ERROR, engine, splash, true, {}},
      {"before the first status", "", engine, splash, true, {}},
      {"within the splash page while starting", stage::STARTING, splash, splash, true, {}},
      {"forward to the engine page", stage::OK, splash, engine, true, {}},
      {"back to the engine page while restarting", stage::RESTARTING, splash, engine, true, {}},
      {"back to an outside page", stage::OK, engine, outside, false, {"https://example.com/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new shell and toolkit for each row keep one row's opened addresses and navigations out of
    // the next row's counts.
    auto shell = std::make_shared<Shell>();
    shell->stage = std::string(c.stage);
    test::FakeToolkit app(shell);
    app.window->set_url(c.shown);
    EXPECT_EQ(allow_history_step(app, c.to, *shell), c.allowed);
    EXPECT_EQ(app.opened, c.opened);
    // A refused step leaves the page where it is: nothing is navigated.
    EXPECT_TRUE(app.window->navigations().empty());
  }
}

} // namespace
} // namespace zv
