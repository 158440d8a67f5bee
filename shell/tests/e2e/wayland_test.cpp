// The program on a Wayland session, through GDK's own Wayland backend, under
// a headless compositor: no X server anywhere.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/desktop_fixture.h"
#include "engine/loopback.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

using test::Desktop;
using test::SessionKind;
using test::Shown;

class OnWayland : public Desktop {
protected:
  OnWayland() : Desktop(SessionKind::wayland) {}

  // The watcher and host of the tray tests: Wayland desktops show the tray
  // icon as a StatusNotifierItem.
  ChildProcess start_tray() {
    auto output = open_for_append(dir / "watcher.log");
    SpawnRequest request;
    request.program = "/usr/bin/setpriv";
    request.args = {"--pdeathsig", "KILL", "--", "/usr/bin/python3", ZV_SNI_HOST, "watch"};
    request.env = session.env();
    request.out = &*output;
    auto started = spawn_process(request);
    if (!started) {
      throw std::runtime_error(started.error().description);
    }
    return std::move(*started);
  }

  std::string item_service() {
    const std::string log = test::read_file(dir / "watcher.log");
    const auto at = log.find("org.kde.StatusNotifierItem-");
    return at == std::string::npos ? "" : log.substr(at, log.find('"', at) - at);
  }

  nlohmann::json placement() {
    const auto file = session.config_home() / "com.merrowdale.zorvane.desktop/window-state.json";
    return nlohmann::json::parse(test::read_file(file), nullptr, false);
  }
};

TEST_F(OnWayland, SplashThenEnginePageCloseAndShowASecondLaunchAndPlacement) {
  // The engine waits for the test to have seen the splash page.
  std::filesystem::rename(dir / "bridge.js", dir / "recording.js");
  test::write_file(dir / "bridge.js", R"JS(
const fs = require('fs');
const wait = () => fs.existsSync(__dirname + '/open') ? require('./recording.js') : setTimeout(wait, 100);
wait();
)JS");
  ChildProcess tray = start_tray();
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::splash; }, 30s))
      << test::read_file(dir / "program.log");
  test::write_file(dir / "open", "");
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }, 30s));

  ASSERT_TRUE(test::eventually([&] { return !item_service().empty(); }, 30s));
  close_window();
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  EXPECT_TRUE(probe_engine());
  session.run(std::string("/usr/bin/python3 ") + ZV_SNI_HOST + " activate " + item_service());
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  close_window();
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  ChildProcess second = start();
  EXPECT_EQ(second.wait(20s), 0);
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::light_page; }));
  EXPECT_EQ(engine_page_loads(), 1U);

  EXPECT_EQ(stop(program, SIGTERM), 0);
  const auto saved = placement();
  ASSERT_TRUE(saved.contains("main")) << saved;
  EXPECT_GE(saved["main"].value("width", 0), 880);
  EXPECT_GE(saved["main"].value("height", 0), 560);
  EXPECT_FALSE(saved["main"].value("maximized", true));
  EXPECT_FALSE(saved["main"].contains("x")) << "Wayland tells no client where its window is";
}

// A position remembered on X11 is neither applied on Wayland nor lost there;
// the remembered size is.
TEST_F(OnWayland, APositionRememberedElsewhereIsKeptAndTheSizeApplies) {
  const auto file = session.config_home() / "com.merrowdale.zorvane.desktop/window-state.json";
  std::filesystem::create_directories(file.parent_path());
  test::write_file(file, R"({"main": {"width": 1000, "height": 700, "x": 40, "y": 30,
                       "maximized": false, "fullscreen": false, "decorated": true}})");
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
  EXPECT_TRUE(test::eventually([&] {
    const auto tree = nlohmann::json::parse(session.run("swaymsg -t get_tree"), nullptr, false);
    const std::string text = tree.dump();
    return text.find("\"width\":1000") != std::string::npos;
  })) << session.run("swaymsg -t get_tree");
  EXPECT_EQ(stop(program, SIGTERM), 0);
  const auto saved = placement();
  EXPECT_EQ(saved["main"].value("x", 0), 40);
  EXPECT_EQ(saved["main"].value("y", 0), 30);
  EXPECT_EQ(saved["main"].value("width", 0), 1000);
}

// The maximised state is what the compositor says it is. sway tells a tiled
// window that it is maximised.
TEST_F(OnWayland, TheMaximisedStateTheCompositorGivesIsRemembered) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
  session.run("swaymsg \"[app_id=^zorvane-desktop$] floating disable\"");
  std::this_thread::sleep_for(2s); // for the compositor's word to reach the window
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_TRUE(placement()["main"].value("maximized", false)) << placement();
}

// The compositor goes (it crashed, or the session ended): GDK ends the
// program at once, and the engine, in a process group of its own, used to
// run on, holding the port, where the next start took it for one to show and
// never stopped it.
TEST_F(OnWayland, LosingTheCompositorStopsTheEngineWithTheQuitRequest) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  const std::vector<long> below = test::descendants(program.id());
  ASSERT_TRUE(session.end_display());
  EXPECT_EQ(program.wait(30s), 1) << test::read_file(dir / "program.log");
  EXPECT_EQ(log_lines("zorvane engine stopping: quit requested"), 1U)
      << bridge_log() << test::read_file(dir / "program.log");
  EXPECT_TRUE(std::filesystem::exists(session.config_home() /
                                      "com.merrowdale.zorvane.desktop/window-state.json"));
  for (const long pid : below) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); }, 10s))
        << pid << " " << test::command_name(pid);
  }
  EXPECT_FALSE(probe_engine());
}

} // namespace
} // namespace zv
