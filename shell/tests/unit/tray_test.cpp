/*
 * Drives the tray's menu and click handlers against a fake toolkit, then reads back the window
 * calls, opened addresses and exit code it recorded.
 */
#include <gtest/gtest.h>

#include "app/tray.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using Calls = std::vector<std::string>;

TEST(Tray, MenuChoices) {
  test::FakeToolkit app;
  on_tray_menu(app, "open");
  EXPECT_EQ(app.window->calls(), (Calls{"unminimise", "show", "focus"}));
  on_tray_menu(app, "browser");
  EXPECT_EQ(app.opened, Calls{"http://localhost:4395/"});
  // Item names match exactly, case included. The count of 3 below still comes from "open" alone,
  // so neither "browser" nor these names touched the window.
  for (const char* other : {"Open", "QUIT", "", "separator"}) {
    on_tray_menu(app, other);
  }
  EXPECT_EQ(app.window->calls().size(), 3U);
  EXPECT_FALSE(app.exit_code);
  on_tray_menu(app, "quit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST(Tray, OnlyALeftReleaseShowsTheWindow) {
  test::FakeToolkit app;
  // All six combinations hit one window, so a second one that reacted would lengthen the call
  // list.
  for (const auto button : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
    for (const auto state : {ButtonState::pressed, ButtonState::released}) {
      on_tray_click(app, button, state);
    }
  }
  EXPECT_EQ(app.window->calls(), (Calls{"unminimise", "show", "focus"}));
}

} // namespace
} // namespace zv
