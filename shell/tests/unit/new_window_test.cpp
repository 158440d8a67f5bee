/*
 * Checks what happens when a page asks for a new window. None is opened: the request ends either
 * in an address handed to an outside program or in nothing. Each address is tried twice, as a
 * user's act and as a script's, and the second must always come to nothing.
 */
#include <gtest/gtest.h>

#include "page/new_window.h"
#include "support/fake_toolkit.h"

namespace zv {
namespace {

using Lines = std::vector<std::string>;

Url url(std::string scheme, std::string host, std::optional<std::uint16_t> port,
        std::optional<std::string> fragment, std::string text) {
  return {std::move(scheme), std::move(host), port, "/", std::move(fragment), std::move(text)};
}

// Nothing ever opens in the shell; the address goes to the browser or the
// mail program as a navigation's would, and only when the user asked.
TEST(NewWindow, OpensNothingAndHandsOnOnlyWhatTheUserAskedFor) {
  const struct {
    std::optional<Url> address;
    // What is opened when the user asked. The engine's own address and the packaged page give
    // nothing, and neither do the two reserved hosts: the target in the open host's fragment is
    // not followed, and the theme colour is not applied.
    Lines by_user;
  } cases[] = {
      {url("https", "example.org", {}, {}, "https://example.org/"), {"https://example.org/"}},
      {url("mailto", "", {}, {}, "mailto:a@example.org?subject=new"),
       {"mailto:a@example.org?subject=new"}},
      {url("http", "localhost", 4395, {}, "http://localhost:4395/other"), {}},
      {url("zorvane", "localhost", {}, {}, "zorvane://localhost/index.html"), {}},
      {url("file", "", {}, {}, "file:///etc/passwd"), {}},
      {url("javascript", "", {}, {}, "javascript:alert(1)"), {}},
      {url("https", "open.zorvane.invalid", {}, "https://example.org/advert",
           "https://open.zorvane.invalid/#https://example.org/advert"),
       {}},
      {url("https", "theme.zorvane.invalid", {}, "000000", "https://theme.zorvane.invalid/#000000"),
       {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const std::string text = c.address ? c.address->text : "(unreadable)";
    for (const bool by_user : {true, false}) {
      SCOPED_TRACE(text + (by_user ? " by the user" : " by a script"));
      // A fresh toolkit for each run, so that an address opened for the user cannot be mistaken
      // for one opened by a script.
      test::FakeToolkit app;
      request_new_window(app, c.address, by_user, ENGINE_PORT);
      EXPECT_EQ(app.opened, by_user ? c.by_user : Lines{});
      EXPECT_TRUE(app.window->calls().empty()); // no navigation, no colour
    }
  }
}

} // namespace
} // namespace zv
