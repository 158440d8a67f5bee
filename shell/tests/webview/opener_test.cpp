#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/gtk/toolkit.h"
#include "engine/shell.h"
#include "webview_harness.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Every caller's address goes through the program's opener: a link's, a page
// command's, the tray's. The desktop would open a file, a script, a share or
// another program's scheme as readily as a web page.
TEST(SystemOpener, HandsOnWebAndMailAddressesOnly) {
  gtk::GtkToolkit toolkit{nullptr, std::make_shared<Shell>()};
  const std::size_t before = test::opened_addresses().size();
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share/x",
                              "zoommtg://join?confno=1", "not an address"}) {
    toolkit.open_external(refused);
  }
  const Lines taken = {"https://example.org/a?b=1#c", "mailto:someone@example.org"};
  for (const auto& address : taken) {
    toolkit.open_external(address);
  }
  const auto since = [&] {
    Lines all = test::opened_addresses();
    Lines lines(all.begin() + static_cast<long>(before), all.end());
    std::ranges::sort(lines);
    return lines;
  };
  EXPECT_TRUE(test::spin_until([&] { return since().size() >= taken.size(); }, 10s));
  test::spin_until([] { return false; }, 1s); // any launch still under way
  EXPECT_EQ(since(), taken);
}

} // namespace
} // namespace zv
