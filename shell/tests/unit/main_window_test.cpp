/*
 * Checks how the main window is coloured, which page it is judged to show, and when it is sent to
 * another page. The fake window records each request as a line of text, so the tests compare both
 * what was asked and in what order. The page switches decide from the address the window reports,
 * which the tests set first, and an unreadable address is passed as nullopt. Calls add up within
 * one FakeToolkit, which is why some checks look at the running total.
 */
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using test::engine_address;
using test::FakeToolkit;
using test::splash_address;
using Calls = std::vector<std::string>;

// The switch lies between grey 140 (0x8C), which counts as dark and gets white text, and grey 141
// (0x8D), which counts as light. Channels are weighted rather than averaged: pure green is light,
// while magenta, with two full channels, is still dark.
TEST(CaptionTheme, LuminanceThreshold) {
  const struct {
    Rgb colour;
    bool dark;
    const char* caption_call;
  } cases[] = {
      {{0x8C, 0x8C, 0x8C}, true, "caption #8C8C8C text #FFFFFF"},
      {{0x8D, 0x8D, 0x8D}, false, "caption #8D8D8D text #1D1D1F"},
      {SPLASH_COLOUR, true, "caption #070A14 text #FFFFFF"},
      {{0xFF, 0xFF, 0xFF}, false, "caption #FFFFFF text #1D1D1F"},
      {{0x00, 0xFF, 0x00}, false, "caption #00FF00 text #1D1D1F"},
      {{0xFF, 0x00, 0xFF}, true, "caption #FF00FF text #FFFFFF"},
  };
  for (const auto& c : cases) {
    test::FakeWindow window;
    apply_caption_theme(window, c.colour);
    EXPECT_EQ(window.calls(), (Calls{c.dark ? "theme dark" : "theme light", c.caption_call}));
  }
  // For a grey the luminance equals the channel value, so the weights must add up to one.
  EXPECT_FLOAT_EQ(caption_luminance({0x8C, 0x8C, 0x8C}), 140.0F);
  // With the Rec. 709 weights, 0.2126 * 7 + 0.7152 * 10 + 0.0722 * 20 is about 10.08 for #070A14.
  EXPECT_NEAR(caption_luminance(SPLASH_COLOUR), 10.08F, 0.01F);
}

// The path plays no part, but the port must match: 4396 on the same host is a different server. An
// unreadable address is never taken for the engine's page.
TEST(EnginePage, OnlyAnExplicitEnginePortCounts) {
  EXPECT_TRUE(is_engine_page(engine_address(4395)));
  EXPECT_TRUE(is_engine_page(engine_address(4395, "/deep/path")));
  EXPECT_FALSE(is_engine_page(engine_address(4396)));
  EXPECT_FALSE(is_engine_page(splash_address()));
  EXPECT_FALSE(is_engine_page(std::nullopt));
  EXPECT_EQ(app_url(), "http://localhost:4395/");
}

TEST(PackagedPage, UnderTheSplashPagesOriginOnly) {
  const auto at = [](std::string text) {
    Url url;
    url.text = std::move(text);
    return std::optional(url);
  };
  const struct {
    const char* splash;
    const char* address;
    bool packaged;
  } cases[] = {
      {"zorvane://localhost/index.html", "zorvane://localhost/index.html", true},
      {"zorvane://localhost/index.html", "zorvane://localhost/icon.svg", true},
      {"zorvane://localhost/index.html", "zorvane://localhost.evil/index.html", false},
      {"zorvane://localhost/index.html", "zorvane://localhost:1/index.html", false},
      {"zorvane://localhost/index.html", "blob:zorvane://localhost/1", false},
      {"zorvane://localhost/index.html", "http://localhost/index.html", false},
      // A toolkit that serves the pages on an http host of its own.
      {"http://zorvane.localhost/index.html", "http://zorvane.localhost/index.html", true},
      {"http://zorvane.localhost/index.html", "http://zorvane.localhost.example/", false},
      {"http://zorvane.localhost/index.html", "https://zorvane.localhost/index.html", false},
      {"not an address", "not an address/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_packaged_page(at(c.address), c.splash), c.packaged) << c.address;
  }
  EXPECT_FALSE(is_packaged_page(std::nullopt, "zorvane://localhost/index.html"));
}

TEST(PageSwitch, EnginePageOnlyFromElsewhere) {
  FakeToolkit app;
  app.window->set_url(splash_address());
  show_engine_page(app, 4395);
  EXPECT_EQ(app.window->calls(), (Calls{"navigate http://localhost:4395/"}));

  show_engine_page(app, 4395); // already there: no reload
  app.window->set_url(engine_address(4395, "/deep"));
  show_engine_page(app, 4395);
  // The total is still one: neither the repeated call nor a deeper path on the engine's page
  // caused a load, so the user's place in the page is kept.
  EXPECT_EQ(app.window->calls().size(), 1U);

  app.window->set_url(std::nullopt); // unreadable address: not the engine page
  show_engine_page(app, 4395);
  EXPECT_EQ(app.window->calls().size(), 2U);
}

// An unreadable address is left alone here, whereas show_engine_page treats it as a reason to
// load. The caption is recoloured before the navigation is requested.
TEST(PageSwitch, SplashPageOnlyFromTheEnginePage) {
  FakeToolkit app;
  for (const auto& url : {std::optional(splash_address()), std::optional<Url>()}) {
    app.window->set_url(url);
    show_splash_page(app, 4395);
  }
  EXPECT_TRUE(app.window->calls().empty());

  app.window->set_url(engine_address(4395, "/x"));
  show_splash_page(app, 4395);
  EXPECT_EQ(app.window->calls(), (Calls{"theme dark", "caption #070A14 text #FFFFFF",
                                        "navigate " + std::string(SPLASH_URL)}));
}

// Whatever the window shows or has on its way from an engine being ended,
// the splash page is loaded: from the splash page itself too, since the
// committed address cannot tell that the engine's page is on its way.
TEST(PageSwitch, LeavingTheEnginePageLoadsTheSplashPageFromAnywhere) {
  const Calls to_splash_colours{"theme dark", "caption #070A14 text #FFFFFF"};
  const struct {
    const char* name;
    std::optional<Url> address;
    // False only for the splash page, where the caption calls are left out but the navigation
    // still happens.
    bool recoloured;
  } cases[] = {
      {"the engine page", engine_address(4395, "/x"), true},
      {"the splash page", splash_address(), false},
      {"an unreadable address", std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeToolkit app;
    app.window->set_url(c.address);
    leave_engine_page(app);
    Calls expected = c.recoloured ? to_splash_colours : Calls{};
    expected.push_back("navigate " + std::string(SPLASH_URL));
    EXPECT_EQ(app.window->calls(), expected) << c.name;
  }
}

// The fake keeps its window object even when has_window is false, so a call that got through would
// still show up in the log.
TEST(PageSwitch, NoWindowNoEffect) {
  FakeToolkit app;
  app.has_window = false;
  show_engine_page(app, 4395);
  show_splash_page(app, 4395);
  leave_engine_page(app);
  show_main_window(app);
  EXPECT_TRUE(app.window->calls().empty());
}

// The order matters to the expectation: the window is restored, then shown, then given focus.
TEST(PageSwitch, ShowMainWindowBringsItForward) {
  FakeToolkit app;
  show_main_window(app);
  EXPECT_EQ(app.window->calls(), (Calls{"unminimise", "show", "focus"}));
}

} // namespace
} // namespace zv
