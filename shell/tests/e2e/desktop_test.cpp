#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "e2e/desktop_fixture.h"
#include "engine/loopback.h"
#include "support/engines.h"
#include "support/loopback_server.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

using test::Desktop;
using test::Shown;

using test::gpu_render_node;

TEST_F(Desktop, FirstStartShowsTheEnginePageAndSigtermStopsItKindly) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() > 0; }, 90s)) << bridge_log();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "engine/node_modules"));
  EXPECT_FALSE(visible_window().empty());
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  EXPECT_EQ(stop(program, SIGTERM), 0);
  EXPECT_FALSE(test::process_alive(*engine));
  EXPECT_NE(bridge_log().find("quit requested"), std::string::npos);
}

TEST_F(Desktop, CloseHidesAndTheWindowComesBackWithoutAReload) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  session.run("wmctrl -c \"Zorvane Workspace\"");
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  EXPECT_TRUE(probe_engine()); // the engine keeps running
  EXPECT_EQ(program.has_exited(), false);

  // A second launch hands over and ends; the first window comes forward.
  ChildProcess second = start();
  EXPECT_EQ(second.wait(20s), 0);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  session.run("wmctrl -c \"Zorvane Workspace\"");
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  click_tray(1);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  EXPECT_EQ(engine_page_loads(), 1U);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// An engine with a child and a grandchild, all running under the program.
class EngineTree : public Desktop {
protected:
  void SetUp() override {
    Desktop::SetUp();
    test::write_file(dir / "bridge.js", test::engines::SERVING_WITH_TREE);
    program = start();
    ASSERT_TRUE(test::eventually([] { return probe_engine(); }, 60s));
    tree = test::engine_descendants(dir.path());
    ASSERT_EQ(tree.size(), 2U);
    const auto pid = engine_pid();
    ASSERT_TRUE(pid);
    tree.push_back(*pid);
  }

  void expect_tree_gone() {
    for (const long pid : tree) {
      EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); })) << pid;
    }
  }

  std::optional<ChildProcess> program;
  std::vector<long> tree;
};

TEST_F(EngineTree, QuitFromTheTrayEndsIt) {
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  // The menu takes its time to pop up on a busy machine: try a few times.
  std::optional<int> code;
  for (int attempt = 0; attempt < 5 && !code; ++attempt) {
    click_tray(3);
    std::this_thread::sleep_for(800ms);
    session.run("xdotool key Up Return");
    code = program->wait(8s);
  }
  EXPECT_EQ(code, 0);
  expect_tree_gone();
}

TEST_F(EngineTree, SigintEndsIt) {
  EXPECT_EQ(stop(*program, SIGINT), 0);
  expect_tree_gone();
}

TEST_F(Desktop, AnEngineAlreadyAnsweringIsShownAndLeftRunning) {
  test::LoopbackServer engine(
      [](std::size_t) {
        return test::Reply{"HTTP/1.0 200 OK\r\nzv-version: 1\r\nContent-Type: text/html\r\n\r\n"
                           "<h1>already running</h1>"};
      },
      ENGINE_PORT);
  ASSERT_EQ(engine.port(), ENGINE_PORT) << "port 4395 is taken by something else";
  ChildProcess program = start();
  const auto shown = [&] {
    for (const auto& request : engine.requests()) {
      if (request.find("AppleWebKit") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(test::eventually(shown, 30s));
  // The window opens on the engine's page, which the start then finds
  // already there: one load, not a second one on top.
  std::this_thread::sleep_for(4s);
  std::size_t page_loads = 0;
  for (const auto& request : engine.requests()) {
    page_loads += request.starts_with("GET / ") && request.find("AppleWebKit") != std::string::npos;
  }
  EXPECT_EQ(page_loads, 1U);
  EXPECT_EQ(stop(program, SIGTERM), 0);
  for (const auto& request : engine.requests()) {
    EXPECT_EQ(request.find("POST"), std::string::npos) << request;
  }
  EXPECT_FALSE(engine_pid());
}

TEST_F(Desktop, AMaximisedWindowOpensMaximisedNextTime) {
  const auto maximised = [&] {
    const std::string id = visible_window();
    return !id.empty() &&
           session.run("xprop -id " + id + " _NET_WM_STATE").find("MAXIMIZED_VERT") !=
               std::string::npos;
  };
  {
    ChildProcess program = start();
    ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
    EXPECT_FALSE(maximised());
    // A window can be visible a moment before the window manager lists it,
    // and a request sent in that moment is lost: ask until it holds.
    const auto maximise = [&] {
      session.run("wmctrl -i -r " + visible_window() + " -b add,maximized_vert,maximized_horz");
      return maximised();
    };
    const auto windows_seen = [&] {
      return session.run("wmctrl -lG; xprop -root _NET_SUPPORTING_WM_CHECK; xprop -id " +
                         visible_window() + " _NET_WM_STATE WM_STATE");
    };
    ASSERT_TRUE(test::eventually(maximise)) << windows_seen();
    EXPECT_EQ(stop(program, SIGTERM), 0);
  }
  ChildProcess program = start();
  EXPECT_TRUE(test::eventually(maximised, 30s));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// The guard that stops top-level requests leaving the shell is found beside
// the program and loaded into the web process that shows the page.
TEST_F(Desktop, TheWebProcessCarriesThePageGuard) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() > 0; }, 90s)) << bridge_log();
  const std::string loaded =
      session.run("for p in $(pgrep -P " + std::to_string(program.id()) +
                  " WebKitWebProces); do grep -l libzorvane-page-guard.so /proc/$p/maps; done");
  EXPECT_NE(loaded.find("/maps"), std::string::npos) << loaded;
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// The window and the tray carry the packaged picture, decoded from its PNG:
// an SVG decoder in the program would cost it several MiB for one picture.
TEST_F(Desktop, TheWindowCarriesThePackagedIconWithoutAnSvgDecoder) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
  const std::string icon = session.run("xprop -id " + visible_window() + " _NET_WM_ICON");
  EXPECT_NE(icon.find("Icon ("), std::string::npos) << icon.substr(0, 300);
  const std::string maps = test::read_file("/proc/" + std::to_string(program.id()) + "/maps");
  EXPECT_NE(maps.find("libgdk_pixbuf"), std::string::npos);
  EXPECT_EQ(maps.find("librsvg"), std::string::npos);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Nothing in the program polls the machine's memory while it idles; each
// poll of WebKit's monitor costs hundreds of system calls. The switch that
// turns it off is the program's own business: the engine does not inherit it.
TEST_F(Desktop, NoThreadPollsTheMachinesMemory) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() > 0; }, 90s)) << bridge_log();
  const std::string threads =
      session.run("cat /proc/" + std::to_string(program.id()) + "/task/*/comm");
  EXPECT_NE(threads.find("gmain"), std::string::npos) << threads;
  EXPECT_EQ(threads.find("PressureMonitor"), std::string::npos) << threads;
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  const std::string environment = test::read_file("/proc/" + std::to_string(*engine) + "/environ");
  EXPECT_NE(environment.find("ZORVANE_DESKTOP=1"), std::string::npos);
  EXPECT_EQ(environment.find("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), std::string::npos);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Without a GPU there is nothing to draw with GL: the program loads no GL
// driver (Mesa's and libLLVM cost it 20 MiB), and the switches that keep GTK
// and WebKit from looking for one are gone by the time the engine starts.
// One the user set is passed on as it was.
TEST_F(Desktop, WithoutAGpuTheProgramLoadsNoGlDriverAndTheEngineInheritsNoSwitch) {
  if (const auto node = gpu_render_node()) {
    GTEST_SKIP() << "this machine has a GPU: " << *node;
  }
  ChildProcess program = start({{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() > 0; }, 90s)) << bridge_log();
  const std::string maps = test::read_file("/proc/" + std::to_string(program.id()) + "/maps");
  for (const char* driver : {"libLLVM", "swrast_dri", "libGLX_mesa", "libEGL_mesa"}) {
    EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
  }
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  const std::string environment = test::read_file("/proc/" + std::to_string(*engine) + "/environ");
  EXPECT_EQ(environment.find("GDK_GL="), std::string::npos);
  EXPECT_EQ(environment.find("WEBKIT_WEB_RENDER_DEVICE_FILE="), std::string::npos);
  EXPECT_NE(environment.find("WEBKIT_DISABLE_DMABUF_RENDERER=1"), std::string::npos);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Without a GPU the page is painted on the CPU, and the window shows the
// view's base colour until the first page is painted. A page whose
// stylesheet trickles in (about five seconds) keeps it there: that must be the
// window's own background, not a white frame, and white only once the page,
// which sets no colour of its own, has loaded. The white frame came in
// one start of two or three, so there are five.
TEST_F(Desktop, NoWhiteFrameBeforeTheFirstPageWithoutAGpu) {
  if (const auto node = gpu_render_node()) {
    GTEST_SKIP() << "this machine has a GPU: " << *node;
  }
  constexpr std::array<int, 3> WHITE{255, 255, 255};
  test::LoopbackServer engine(
      [](const std::string& request) {
        if (request.starts_with("GET /slow.css ")) {
          return test::Reply{.bytes = test::http_reply("text/css", "p { margin: 2em; }"),
                             .trickle = 60ms};
        }
        return test::Reply{
            test::http_reply("text/html",
                             "<html><head><link rel=\"stylesheet\" href=\"/slow.css\"></head>"
                             "<body><p>slow</p></body></html>",
                             "zv-version: 1\r\n")};
      },
      ENGINE_PORT);
  ASSERT_EQ(engine.port(), ENGINE_PORT) << "port 4395 is taken by something else";
  const auto sheet_asked = [&engine](std::size_t before) {
    std::size_t asked = 0;
    for (const auto& request : engine.requests()) {
      asked += request.starts_with("GET /slow.css ");
    }
    return asked > before;
  };
  for (std::size_t start_number = 0; start_number < 5; ++start_number) {
    SCOPED_TRACE("start " + std::to_string(start_number + 1));
    ChildProcess program = start();
    ASSERT_TRUE(test::eventually([&] { return sheet_asked(start_number); }, 30s));
    // Look while the sheet is surely still on its way: for the first 2 s.
    const auto until = std::chrono::steady_clock::now() + 2s;
    int seen = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto pixel = page_pixel()) {
        ++seen;
        EXPECT_NE(*pixel, WHITE) << "look " << seen;
      }
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(test::eventually([&] { return page_pixel() == WHITE; }, 20s));
    EXPECT_EQ(stop(program, SIGTERM), 0);
  }
}

// The window asks for "localhost", which the web view tries at [::1] first.
TEST_F(Desktop, AStrangerAtTheIpv6LoopbackBesideTheEngineIsNeverRequested) {
  test::LoopbackServer engine([](std::size_t) { return test::Reply{test::engine_reply()}; },
                              ENGINE_PORT);
  test::Ipv6Stranger stranger(ENGINE_PORT);
  ASSERT_TRUE(engine.listening());
  if (!stranger.listening()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return shown() == Shown::splash; }, 30s));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(stranger.connections(), 0U);
  EXPECT_EQ(shown(), Shown::splash);
  for (const auto& request : engine.requests()) {
    EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request; // only probes
  }
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

TEST(DesktopWithoutDisplay, EndsWithAClearMessageAndStartsNothing) {
  test::TempDir dir;
  test::write_file(dir / "bridge.js", "require('fs').writeFileSync('started', '1');");
  auto output = open_for_append(dir / "program.log");
  ASSERT_TRUE(output);
  SpawnRequest request;
  request.program = "/usr/bin/env";
  request.args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZV_PROGRAM};
  request.env = {{"ZORVANE_HOME", dir.path().string()}};
  request.err = &*output;
  auto program = spawn_process(request);
  ASSERT_TRUE(program);
  const auto code = program->wait(30s);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, std::nullopt);
  EXPECT_EQ(test::read_file(dir / "program.log")
                .rfind("error while starting Zorvane Desktop: cannot open the display", 0),
            0U)
      << test::read_file(dir / "program.log");
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

} // namespace
} // namespace zv
