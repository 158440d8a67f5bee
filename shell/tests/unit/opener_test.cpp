/*
 * Checks which addresses may be passed to the system's programs: http, https and mailto, and no
 * others. It matters because other schemes can start programs or open local files.
 */
#include <gtest/gtest.h>

#include "page/opener.h"

namespace zv {
namespace {

// Host, port and fragment stay empty, so the verdict can rest only on the scheme and the text.
Url address(std::string scheme, std::string text) {
  return {std::move(scheme), "", std::nullopt, "", std::nullopt, std::move(text)};
}

// The scheme must match as a whole; a prefix test would accept "httpx" and "https+x". An address
// without a scheme is refused too.
TEST(Opener, TakesWebAndMailAddressesOnly) {
  const struct {
    Url url;
    bool taken;
  } cases[] = {
      {address("http", "http://example.org/"), true},
      {address("https", "https://example.org/a?b#c"), true},
      {address("mailto", "mailto:someone@example.org"), true},
      {address("file", "file:///etc/passwd"), false},
      {address("file", "file:///C:/Windows/System32/calc.exe"), false},
      {address("javascript", "javascript:alert(1)"), false},
      {address("smb", "smb://server/share/run.exe"), false},
      {address("ftp", "ftp://example.org/"), false},
      {address("data", "data:text/html,hi"), false},
      {address("zoommtg", "zoommtg://join?confno=1"), false},
      {address("ms-settings", "ms-settings:privacy"), false},
      {address("", "example.org"), false},
      // A scheme that only begins like a web one.
      {address("https+x", "https+x://example.org/"), false},
      {address("httpx", "httpx://example.org/"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener_takes(c.url), c.taken) << c.url.text;
  }
  EXPECT_FALSE(opener_takes(std::nullopt));
}

} // namespace
} // namespace zv
