/*
 * Checks the decision taken for each address the page wants to go to: load it in the window, hand
 * it to an outside program, or refuse it. Two reserved host names carry messages instead of
 * leading anywhere: the theme one puts a caption colour in its fragment, and the open one is
 * written into the link script. Each decision is read from the return value, the addresses opened
 * and the calls on the fake window.
 */
#include <gtest/gtest.h>

#include "navigation_cases.h"
#include "page/link_script.h"
#include "page/navigation.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using Calls = std::vector<std::string>;

Url url(std::string scheme, std::string host, std::optional<std::uint16_t> port,
        std::optional<std::string> fragment, std::string text) {
  return {std::move(scheme), std::move(host), port, "/", std::move(fragment), std::move(text)};
}

TEST(Navigation, AddressTable) {
  for (const auto& c : test::navigation_cases()) {
    test::FakeToolkit app;
    const Url address{c.scheme, c.host, c.port, "/", c.fragment, c.address};
    EXPECT_EQ(allow_navigation(app, address, ENGINE_PORT), c.allowed) << c.address;
    EXPECT_EQ(app.opened, c.opened) << c.address;
    // No row of the shared table may touch the window; colouring is covered by the next test.
    EXPECT_TRUE(app.window->calls().empty()) << c.address;
  }
}

// Leading '#' signs are skipped, then exactly six hex digits of either case must remain. "+12345"
// has six characters but is refused, though a lenient number parser would take the sign.
TEST(Navigation, ThemeSentinelColoursTheCaptionAndIsRefused) {
  const struct {
    std::optional<std::string> fragment;
    std::optional<Rgb> colour;
  } cases[] = {
      {"1f3a5f", Rgb{0x1f, 0x3a, 0x5f}},
      {"E8EEF5", Rgb{0xe8, 0xee, 0xf5}},
      {"#aBc123", Rgb{0xab, 0xc1, 0x23}},
      {"##000000", Rgb{0, 0, 0}},
      {"abc", std::nullopt},
      {"abcdef12", std::nullopt},
      {"12345g", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"+12345", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme_colour(c.fragment.value_or("")), c.colour) << c.fragment.value_or("(none)");
    test::FakeToolkit app;
    EXPECT_FALSE(allow_navigation(app, url("https", "theme.zorvane.invalid", {}, c.fragment, ""),
                                  ENGINE_PORT));
    // A valid colour makes two calls, the theme and the caption; a bad one makes none. The
    // navigation is refused either way.
    EXPECT_EQ(app.window->calls().size(), c.colour ? 2U : 0U);
    EXPECT_TRUE(app.opened.empty());
  }
  test::FakeToolkit app;
  allow_navigation(app, url("http", "theme.zorvane.invalid", {}, "8D8D8D", ""), ENGINE_PORT);
  EXPECT_EQ(app.window->calls(), (Calls{"theme light", "caption #8D8D8D text #1D1D1F"}));
  app.has_window = false;
  EXPECT_FALSE(
      allow_navigation(app, url("https", "theme.zorvane.invalid", {}, "000000", ""), ENGINE_PORT));
}

TEST(LinkScript, CarriesThePortAndTheSentinel) {
  const std::string script = link_script(4395);
  EXPECT_NE(script.find("location.port !== '4395'"), std::string::npos);
  EXPECT_NE(script.find("'https://open.zorvane.invalid/#'"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
  // The optional key goes between the slash and the '#', so "k3y" gives /k3y# where the plain call
  // gives /#.
  EXPECT_NE(link_script(4395, "k3y").find("'https://open.zorvane.invalid/k3y#'"),
            std::string::npos);
}

} // namespace
} // namespace zv
