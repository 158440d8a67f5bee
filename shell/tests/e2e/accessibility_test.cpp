#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop_fixture.h"
#include "support/engines.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Reads the program's accessibility tree over AT-SPI, as a screen reader does.
const std::string A11Y_TREE =
    (std::filesystem::path(__FILE__).parent_path() / "a11y_tree.py").string();

void collect(const json& node, const std::function<bool(const json&)>& wanted,
             std::vector<json>& found) {
  if (wanted(node)) {
    found.push_back(node);
  }
  for (const auto& child : node["children"]) {
    collect(child, wanted, found);
  }
}

class Accessibility : public test::Desktop {
protected:
  // The program with its accessibility bridge on, as on a desktop where a
  // screen reader may run.
  ChildProcess start_read_aloud() { return start({{"NO_AT_BRIDGE", "0"}}); }

  json tree() {
    const auto read =
        json::parse(session.run("/usr/bin/python3 " + A11Y_TREE + " zorvane-desktop 2>/dev/null"),
                    nullptr, false);
    return read.is_array() && read.size() == 1 ? read[0] : json::object();
  }

  std::vector<json> find(const std::function<bool(const json&)>& wanted) {
    std::vector<json> found;
    if (!tree_.is_null() && tree_.contains("children")) {
      collect(tree_, wanted, found);
    }
    return found;
  }

  std::vector<json> by_role(const std::string& role) {
    return find([&](const json& node) { return node["role"] == role; });
  }

  std::vector<std::string> names(const std::vector<json>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) {
      out.push_back(node["name"]);
    }
    return out;
  }

  // Reads the tree until `ready` holds of it.
  bool read_until(const std::function<bool()>& ready) {
    return test::eventually(
        [&] {
          tree_ = tree();
          return ready();
        },
        60s);
  }

  json tree_;
};

TEST_F(Accessibility, TheSplashPageReadsItsStatusAndButtonsWithTheRightUrgency) {
  const struct {
    const char* name;
    std::string_view bridge; // empty: no workspace at all
    std::string status_role;
    std::string live;
    std::vector<std::string> buttons;
  } cases[] = {
      {"no workspace", "", "status bar", "polite", {"Download Zorvane", "Try again"}},
      {"an engine that fails", test::engines::CRASHING, "notification", "assertive", {"Try again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> env = {{"NO_AT_BRIDGE", "0"}};
    if (c.bridge.empty()) {
      env.emplace_back("ZORVANE_HOME", (dir / "nowhere").string());
    } else {
      test::write_file(dir / "bridge.js", c.bridge);
    }
    ChildProcess program = start(env);
    ASSERT_TRUE(read_until([&] {
      return names(by_role("push button")).size() >= 3 + c.buttons.size();
    })) << tree_.dump(1);
    // The window's own caption buttons come first, then the page's.
    std::vector<std::string> page_buttons;
    for (const auto& button : find([](const json& node) {
           return node["role"] == "push button" && node["attributes"].contains("tag");
         })) {
      page_buttons.push_back(button["name"]);
      const auto& states = button["states"];
      EXPECT_NE(std::find(states.begin(), states.end(), "focusable"), states.end());
    }
    EXPECT_EQ(page_buttons, c.buttons);

    EXPECT_EQ(names(by_role("frame")), std::vector<std::string>{"Zorvane Workspace"});
    EXPECT_EQ(names(by_role("document web")), std::vector<std::string>{"Zorvane Workspace"});
    const auto message =
        find([](const json& node) { return node["attributes"].value("id", "") == "msg"; });
    ASSERT_EQ(message.size(), 1U) << tree_.dump(1);
    EXPECT_EQ(message[0]["role"], c.status_role) << message[0].dump();
    EXPECT_EQ(message[0]["attributes"].value("live", ""), c.live) << message[0].dump();
    // The logo says nothing the heading does not.
    EXPECT_TRUE(by_role("image").empty());
    EXPECT_EQ(stop(program, SIGTERM), 0);
  }
}

// The tray's menu, as a StatusNotifierItem host reads it to show it, names
// itself (com.canonical.dbusmenu's accessible-desc); its items go by their
// labels (see the tray's tests). The window is named by its title.
TEST_F(Accessibility, TheTrayMenuAndTheWindowCarryTheirNames) {
  ChildProcess program =
      start({{"NO_AT_BRIDGE", "0"}, {"ZORVANE_HOME", (dir / "nowhere").string()}});
  ASSERT_TRUE(read_until([&] { return !by_role("frame").empty(); })) << tree_.dump(1);
  EXPECT_EQ(names(by_role("frame")), std::vector<std::string>{"Zorvane Workspace"});
  std::string layout;
  ASSERT_TRUE(test::eventually([&] {
    layout = session.run("gdbus call --session --dest com.merrowdale.zorvane.desktop"
                         " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout"
                         " 0 0 '[]' 2>&1");
    return layout.starts_with("(");
  })) << layout;
  EXPECT_NE(layout.find("'accessible-desc': <'Zorvane Workspace'>"), std::string::npos) << layout;
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Whether the page draws the focus ring (the accent #00D9FF) just above the
// button, where its outline lies.
bool ring_above(test::DesktopSession& session, const json& button) {
  const auto& box = button["extents"];
  const int x = box[0].get<int>() + box[2].get<int>() / 2;
  const int y = box[1].get<int>() - 3;
  const std::string pixel = session.run("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                                        std::to_string(y) + " -depth 8 txt:- | tail -1");
  int r = 0;
  int g = 0;
  int b = 0;
  const auto open = pixel.find('(');
  return open != std::string::npos &&
         std::sscanf(pixel.c_str() + open, "(%d,%d,%d", &r, &g, &b) == 3 && r < 60 && g > 170 &&
         b > 200;
}

TEST_F(Accessibility, TabReachesTheButtonsWithAFocusRingThatAClickDoesNotShow) {
  ChildProcess program =
      start({{"NO_AT_BRIDGE", "0"}, {"ZORVANE_HOME", (dir / "nowhere").string()}});
  const auto page_button = [&](const std::string& name) {
    const auto found = find([&](const json& node) {
      return node["role"] == "push button" && node["name"] == name &&
             node["attributes"].contains("tag");
    });
    return found.empty() ? json::object() : found[0];
  };
  const auto focused = [&](const json& node) {
    const auto& states = node.value("states", json::array());
    return std::find(states.begin(), states.end(), "focused") != states.end();
  };
  ASSERT_TRUE(read_until([&] { return page_button("Try again").contains("extents"); }))
      << tree_.dump(1);
  const json get = page_button("Download Zorvane");
  const json retry = page_button("Try again");
  EXPECT_FALSE(ring_above(session, get));
  EXPECT_FALSE(ring_above(session, retry));

  // Pressed with the mouse and let go beside it: the button has the focus,
  // and no ring.
  const auto centre = [](const json& button, int axis) {
    return std::to_string(button["extents"][axis].get<int>() +
                          button["extents"][axis + 2].get<int>() / 2);
  };
  session.run("xdotool mousemove " + centre(get, 0) + " " + centre(get, 1) +
              " mousedown 1 mousemove 10 10 mouseup 1");
  ASSERT_TRUE(read_until([&] { return focused(page_button("Download Zorvane")); }))
      << tree_.dump(1);
  EXPECT_FALSE(ring_above(session, get));

  // The keyboard moves the focus between the buttons, and the ring with it.
  const struct {
    const char* key;
    const json& on;
    const json& off;
  } steps[] = {{"Tab", retry, get}, {"shift+Tab", get, retry}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    const std::string window = visible_window();
    // Typed as a user types (XTEST): GTK ignores keys sent to a window.
    session.run("xdotool windowactivate --sync " + window + "; xdotool key " + step.key);
    ASSERT_TRUE(read_until([&] { return focused(page_button(step.on["name"])); })) << tree_.dump(1);
    EXPECT_TRUE(test::eventually([&] { return ring_above(session, step.on); }));
    EXPECT_FALSE(ring_above(session, step.off));
  }
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

} // namespace
} // namespace zv
