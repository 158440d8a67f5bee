#include <gtest/gtest.h>

#include "engine/status.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using test::FakeToolkit;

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
  app.has_window = false;
  set_status(app, *shell, stage::MISSING, MSG_MISSING);
  EXPECT_TRUE(app.window->scripts().empty());
  EXPECT_EQ(read_status(*shell).stage, "missing");
}

TEST_F(StatusTest, UnreadableAddressStillPushes) {
  app.window->set_url(std::nullopt);
  set_status(app, *shell, stage::NONODE, MSG_NONODE);
  EXPECT_EQ(app.window->scripts().size(), 1U);
}

TEST_F(StatusTest, LiveAndPinnedStages) {
  for (const char* live : {"ok", "starting", "restarting"}) {
    EXPECT_TRUE(is_live_stage(live)) << live;
  }
  for (const char* pinned : {"", "error", "missing", "nonode", "OK", "ok "}) {
    EXPECT_FALSE(is_live_stage(pinned)) << pinned;
  }
}

TEST(StatusTexts, ExactCharacters) {
  EXPECT_EQ(MSG_STARTING, "Starting Zorvane\xe2\x80\xa6");
  EXPECT_EQ(MSG_RESTARTING, "Zorvane stopped \xe2\x80\x94 starting it again\xe2\x80\xa6");
  EXPECT_NE(MSG_FIRST_START.find("engine\xe2\x80\x99s libraries"), std::string_view::npos);
  EXPECT_NE(MSG_INSTALL_FAILED.find("engine's libraries"), std::string_view::npos);
}

} // namespace
} // namespace zv
