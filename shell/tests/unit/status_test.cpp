/*
 * Checks that set_status stores the stage and message in the Shell, and runs a script in the
 * window only while a packaged page is committed there. The tests set the fake window's address,
 * call set_status, then compare what read_status returns with the scripts the window recorded. The
 * last two tests need no window: they sort stage names and pin message bytes.
 */
#include <gtest/gtest.h>

#include "engine/status.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using test::FakeToolkit;

// Members are built in declaration order, so shell must stay above app, which is constructed from
// it.
struct StatusTest : testing::Test {
  ShellRef shell = std::make_shared<Shell>();
  FakeToolkit app{shell};
};

TEST_F(StatusTest, StartsEmpty) {
  const Status status = read_status(*shell);
  EXPECT_EQ(status.stage, "");
  EXPECT_EQ(status.message, "");
}

TEST_F(StatusTest, StoresAndPushesIntoTheSplashPage) {
  app.window->set_url(test::splash_address());
  set_status(app, *shell, stage::ERROR, "Zorvane didn't start.\n\nsaid \"x\" \\");
  EXPECT_EQ(read_status(*shell).message, "Zorvane didn't start.\n\nsaid \"x\" \\");
  // The script carries the message as a quoted literal, so its newlines, quotes and backslash
  // arrive escaped, while the stored copy above stays raw.
  EXPECT_EQ(app.window->scripts(),
            std::vector<std::string>{R"(window.zvStatus&&window.zvStatus("error",)"
                                     R"("Zorvane didn't start.\n\nsaid \"x\" \\"))"});
}

TEST_F(StatusTest, StoredOnlyWhereThePageCannotTakeIt) {
  const std::optional<Url> engine_pages[] = {test::engine_address(4395),
                                             test::engine_address(4395, "/deep")};
  for (const auto& url : engine_pages) {
    app.window->set_url(url);
    set_status(app, *shell, stage::RESTARTING, MSG_RESTARTING);
  }
  // With no window the status is still stored: "missing" replaces the "restarting" left by the
  // loop.
  app.has_window = false;
  set_status(app, *shell, stage::MISSING, MSG_MISSING);
  EXPECT_TRUE(app.window->scripts().empty());
  EXPECT_EQ(read_status(*shell).stage, "missing");
}

TEST_F(StatusTest, OnlyThePackagedPageIsHandedTheStatus) {
  const auto page = [](std::string scheme, std::string text) {
    Url url;
    url.scheme = std::move(scheme);
    url.text = std::move(text);
    return std::optional(url);
  };
  // The packaged pages' origin as this system's web view serves them.
  const std::string scheme(PACKAGED_SCHEME);
  // The ".example" case begins with this whole origin, so a bare prefix match would wrongly accept
  // it.
  const std::string origin = scheme + "://" + std::string(PACKAGED_HOST);
  const struct {
    std::optional<Url> committed;
    bool pushed;
  } cases[] = {
      {test::splash_address(), true},
      {page(scheme, origin + "/other.html#x"), true},
      // No committed page yet: the splash page asks for the status itself.
      {std::nullopt, false},
      {page("about", "about:blank"), false},
      {page("data", "data:text/html,<script>zvStatus=alert</script>"), false},
      {page("blob", "blob:" + origin + "/5b1c"), false},
      {page(scheme, origin + ".example/index.html"), false},
      {page(scheme, origin), false},
      {page("http", "http://localhost:4396/"), false},
  };
  for (const auto& c : cases) {
    // Counts are per case, so scripts from the previous case must not carry over.
    app.reset(shell);
    app.window->set_url(c.committed);
    set_status(app, *shell, stage::NONODE, MSG_NONODE);
    EXPECT_EQ(app.window->scripts().size(), c.pushed ? 1U : 0U)
        << (c.committed ? c.committed->text : "none");
  }
}

TEST_F(StatusTest, LiveAndPinnedStages) {
  for (const char* live : {"ok", "starting", "restarting"}) {
    EXPECT_TRUE(is_live_stage(live)) << live;
  }
  // Matching is exact: a different case or a trailing space is not live.
  for (const char* pinned : {"", "error", "missing", "nonode", "OK", "ok "}) {
    EXPECT_FALSE(is_live_stage(pinned)) << pinned;
  }
}

TEST(StatusTexts, ExactCharacters) {
  EXPECT_EQ(MSG_STARTING, "Starting Zorvane\xe2\x80\xa6");
  EXPECT_EQ(MSG_RESTARTING, "Zorvane stopped \xe2\x80\x94 starting it again\xe2\x80\xa6");
  // This message has the curly apostrophe (U+2019), the next a plain ASCII one.
  EXPECT_NE(MSG_FIRST_START.find("engine\xe2\x80\x99s libraries"), std::string_view::npos);
  EXPECT_NE(MSG_INSTALL_FAILED.find("engine's libraries"), std::string_view::npos);
}

} // namespace
} // namespace zv
