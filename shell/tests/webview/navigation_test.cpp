/*
 * Runs a shared table of addresses through a real web view: the engine's page, served by a
 * loopback server, assigns each one to its own location. An allowed address must become the
 * window's page, while a refused one must leave the page in place. Either way the addresses handed
 * to the opener must match the table's list exactly.
 */
#include <gtest/gtest.h>

#include "desktop/gtk/main_window.h"
#include "desktop/gtk/toolkit.h"
#include "engine/shell.h"
#include "navigation_cases.h"
#include "support/loopback_server.h"
#include "webview_harness.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The table is written for port 4395, so with port 40001 ":4395/a" becomes ":40001/a". The search
// resumes past the colon, so it ends even when the port is 4395 itself.
std::string on_port(std::string text, std::uint16_t port) {
  for (auto at = text.find(":4395"); at != std::string::npos; at = text.find(":4395", at + 1)) {
    text.replace(at + 1, 4, std::to_string(port));
  }
  return text;
}

// Each address the engine's page asks for itself, in the program's window:
// what the window shows next and what reaches the desktop's opener.
TEST(Navigation, TheCasesTableFromTheEnginesPage) {
  test::LoopbackServer engine{[](const std::string&) {
    return test::Reply{test::http_reply("text/html", "<title>engine</title>")};
  }};
  Tuning tuning;
  tuning.port = engine.port();
  gtk::GtkToolkit toolkit{nullptr, std::make_shared<Shell>(tuning)};
  auto window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
  toolkit.set_main_window(window);
  WebKitWebView* view = window->web_view();
  const std::string home = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";
  for (const auto& c : test::navigation_cases()) {
    if (!c.from_a_page) {
      continue;
    }
    const std::string address = on_port(c.address, engine.port());
    SCOPED_TRACE(address);
    // An allowed case leaves the view on another page, so each case starts again from home.
    webkit_web_view_load_uri(view, home.c_str());
    ASSERT_TRUE(test::wait_for_page(view, home));
    // The list of opened addresses keeps growing across cases; this count marks where the current
    // case's begin.
    const std::size_t before = test::opened_addresses().size();
    const auto opened = [&] {
      const Lines all = test::opened_addresses();
      return Lines(all.begin() + static_cast<long>(before), all.end());
    };
    Lines expected;
    for (const auto& text : c.opened) {
      expected.push_back(on_port(text, engine.port()));
    }
    test::eval(view, "location.assign('" + address + "'); 0");
    if (c.allowed) {
      EXPECT_TRUE(test::wait_for_page(view, address));
    } else {
      // With nothing expected this passes at once, so the pause below is what gives an unwanted
      // launch time to show.
      EXPECT_TRUE(test::spin_until([&] { return opened().size() >= expected.size(); }, 5s));
      test::spin_until([] { return false; }, 500ms); // anything more, and the page stays
      EXPECT_EQ(webkit_web_view_get_uri(view), home);
    }
    EXPECT_EQ(opened(), expected);
  }
}

} // namespace
} // namespace zv
