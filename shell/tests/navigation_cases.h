#pragma once
// The navigation policy's cases, one table for every suite that drives the
// hook: the core's, from the parts a parser reads from each address; the
// Windows glue's, through the runtime's double; the web view's, from a page.
// The engine listens on ENGINE_PORT here; a suite whose engine listens
// elsewhere puts its own port in place of ":4395".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identity/pages.h"

namespace zv::test {

struct NavigationCase {
  std::string address; // as the web view reports it
  // What the toolkit's parser reads from it.
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> fragment;
  bool allowed = false;
  std::vector<std::string> opened; // handed to the system opener
  // A page's own location.assign reaches the hook with it, and the web view
  // shows the outcome: not so for an address the page runs itself
  // (javascript:), one a page may not open at the top (data:), one that needs
  // what a test server lacks (TLS, a live blob), or a sentinel, which a
  // front end may take only from its own script.
  bool from_a_page = true;
};

inline const std::vector<NavigationCase>& navigation_cases() {
  static const std::vector<NavigationCase> cases = {
      {"http://localhost:4395/", "http", "localhost", 4395, {}, true, {}},
      {"http://localhost:4395/x", "http", "localhost", 4395, {}, true, {}},
      {"http://localhost:4395/deep/path?x=1#top", "http", "localhost", 4395, "top", true, {}},
      {"https://127.0.0.1:4395/", "https", "127.0.0.1", 4395, {}, true, {}, false},
      {"http://localhost/", "http", "localhost", {}, {}, false, {"http://localhost/"}},
      {"http://localhost:4396/", "http", "localhost", 4396, {}, false, {"http://localhost:4396/"}},
      {"http://[::1]:4395/", "http", "[::1]", 4395, {}, false, {"http://[::1]:4395/"}},
      {"https://example.org/", "https", "example.org", {}, {}, false, {"https://example.org/"}},
      {std::string(SPLASH_URL),
       std::string(PACKAGED_SCHEME),
       std::string(PACKAGED_HOST),
       {},
       {},
       true,
       {}},
      {"about:blank", "about", "", {}, {}, true, {}},
      {"data:text/html,hi", "data", "", {}, {}, true, {}, false},
      {"blob:http://localhost:4395/1", "blob", "", {}, {}, true, {}, false},
      {"file:///etc/passwd", "file", "", {}, {}, false, {}},
      {"file:///C:/Windows/win.ini", "file", "", {}, {}, false, {}},
      {"ftp://example.org/", "ftp", "example.org", {}, {}, false, {}},
      {"javascript:alert(1)", "javascript", "", {}, {}, false, {}, false},
      {"mailto:a@example.org", "mailto", "", {}, {}, false, {"mailto:a@example.org"}},
      {"zoommtg://join", "zoommtg", "join", {}, {}, false, {}},
      // The external-open sentinel hands over exactly its fragment, when it
      // is a web address.
      {"https://open.zorvane.invalid/#https://example.org/a?b=1#c",
       "https",
       "open.zorvane.invalid",
       {},
       "https://example.org/a?b=1#c",
       false,
       {"https://example.org/a?b=1#c"},
       false},
      {"http://open.zorvane.invalid/#http://x.org",
       "http",
       "open.zorvane.invalid",
       {},
       "http://x.org",
       false,
       {"http://x.org"},
       false},
      {"https://open.zorvane.invalid/#HTTPS://example.org/",
       "https",
       "open.zorvane.invalid",
       {},
       "HTTPS://example.org/",
       false,
       {},
       false},
      {"https://open.zorvane.invalid/#ftp://example.org/",
       "https",
       "open.zorvane.invalid",
       {},
       "ftp://example.org/",
       false,
       {},
       false},
      {"http://open.zorvane.invalid/#file:///C:/x",
       "http",
       "open.zorvane.invalid",
       {},
       "file:///C:/x",
       false,
       {},
       false},
      {"https://open.zorvane.invalid/#https://",
       "https",
       "open.zorvane.invalid",
       {},
       "https://",
       false,
       {"https://"},
       false},
      {"https://open.zorvane.invalid/#http://",
       "https",
       "open.zorvane.invalid",
       {},
       "http://",
       false,
       {"http://"},
       false},
      {"https://open.zorvane.invalid/", "https", "open.zorvane.invalid", {}, {}, false, {}, false},
  };
  return cases;
}

} // namespace zv::test
