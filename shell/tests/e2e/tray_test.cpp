// The tray on the desktops people use: a StatusNotifierItem wherever a
// watcher is on the session bus, the XEmbed icon where only an XEmbed tray
// is, and a window that is never stranded where there is neither.

#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "e2e/desktop_fixture.h"
#include "engine/loopback.h"
#include "support/engines.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using test::Desktop;
using test::SessionKind;
using test::Shown;

// The watcher and host written for these tests (sni_host.py), talking to the
// program over this session's bus.
class StatusNotifierHost {
public:
  StatusNotifierHost(test::DesktopSession& session, const std::filesystem::path& log)
      : session_(session), log_(log) {}

  void start(bool host = true) {
    auto output = open_for_append(log_);
    ASSERT_TRUE(output);
    SpawnRequest request;
    request.program = "/usr/bin/setpriv";
    request.args = {"--pdeathsig", "KILL", "--", "/usr/bin/python3", ZV_SNI_HOST, "watch"};
    if (!host) {
      request.args.emplace_back("--no-host");
    }
    request.env = session_.env();
    request.out = &*output;
    request.err = &*output;
    auto started = spawn_process(request);
    ASSERT_TRUE(started);
    watcher_ = std::move(*started);
  }

  void stop() {
    watcher_->end_tree();
    watcher_->wait(10s);
    watcher_.reset();
  }

  // Each item registration the watcher saw, with the properties it read.
  std::vector<json> registrations() const {
    std::vector<json> found;
    std::istringstream lines(test::read_file(log_));
    for (std::string line; std::getline(lines, line);) {
      const json event = json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == "registered") {
        found.push_back(event);
      }
    }
    return found;
  }

  std::string run(const std::string& command, const std::string& service) const {
    return session_.run(std::string("/usr/bin/python3 ") + ZV_SNI_HOST + " " + command + " " +
                        service);
  }

private:
  test::DesktopSession& session_;
  std::filesystem::path log_;
  std::optional<ChildProcess> watcher_;
};

class StatusNotifierTray : public Desktop {
protected:
  explicit StatusNotifierTray(SessionKind kind = SessionKind::x11) : Desktop(kind) {}

  // The service of the n-th registration, once it has happened.
  std::string registered(std::size_t count) {
    EXPECT_TRUE(test::eventually([&] { return host.registrations().size() >= count; }, 30s))
        << test::read_file(dir / "watcher.log") << test::read_file(dir / "program.log");
    const auto seen = host.registrations();
    return seen.size() >= count ? seen[count - 1].value("service", "") : "";
  }

  StatusNotifierHost host{session, dir / "watcher.log"};
};

TEST_F(StatusNotifierTray, RegistersShowsItsMenuActivatesAndQuits) {
  host.start();
  ChildProcess program = start();
  const std::string service = registered(1);
  ASSERT_FALSE(service.empty());

  const json properties = host.registrations()[0]["properties"];
  EXPECT_EQ(properties["Id"], "zorvane");
  EXPECT_EQ(properties["Title"], "Zorvane Workspace");
  EXPECT_EQ(properties["ToolTip"]["title"], "Zorvane Workspace");
  EXPECT_EQ(properties["Status"], "Active");
  EXPECT_EQ(properties["ItemIsMenu"], false) << "a left click must activate, not open the menu";
  EXPECT_EQ(properties["Menu"], "/MenuBar");
  ASSERT_FALSE(properties["IconPixmap"].empty());
  for (const auto& pixmap : properties["IconPixmap"]) {
    EXPECT_EQ(pixmap[0].get<int>() * pixmap[1].get<int>() * 4, pixmap[2].get<int>()) << pixmap;
  }

  const json layout = json::parse(host.run("layout", service), nullptr, false);
  ASSERT_TRUE(layout.is_array()) << layout;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& item : layout) {
    entries.emplace_back(item["label"], item["type"]);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Open Zorvane", "standard"},
      {"Open in browser", "standard"},
      {"", "separator"},
      {"Quit Zorvane", "standard"}};
  EXPECT_EQ(entries, expected);

  // With a host showing the icon, closing hides; activation brings it back.
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  close_window();
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  EXPECT_FALSE(minimised());
  host.run("activate", service);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  EXPECT_EQ(engine_page_loads(), 1U);

  // A host that asks for the menu where the user clicked gets it there.
  const std::size_t said_before = test::read_file(dir / "program.log").size();
  host.run("context-menu", service);
  EXPECT_TRUE(test::eventually([&] {
    return session.run("xwininfo -root -children").find("+200+300") != std::string::npos;
  })) << session.run("xwininfo -root -children")
      << test::read_file(dir / "program.log");
  const std::string said = test::read_file(dir / "program.log").substr(said_before);
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
  session.run("xdotool key Escape 2>/dev/null || true");

  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  host.run("click", service + " \"Quit Zorvane\"");
  EXPECT_EQ(program.wait(30s), 0);
  EXPECT_FALSE(test::process_alive(*engine));
  EXPECT_NE(bridge_log().find("quit requested"), std::string::npos);
}

// What the user asked for with "Open in browser", and what the engine opened
// the usual way (xdg-open, as npm's `open` does), are the user's browsers:
// the quit ends the engine's tree and neither of them. The browser is the
// test's own, the desktop's default for web addresses (mimeapps.list) and
// $BROWSER alike.
TEST_F(StatusNotifierTray, BrowsersOpenedForTheUserOutliveTheQuit) {
  const test::FakeBrowser browser(dir.path(), session.config_home());
  test::write_file(dir / "bridge.js", test::engines::OPENING);

  host.start();
  ChildProcess program = start(browser.env());
  const std::string service = registered(1);
  ASSERT_FALSE(service.empty());
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "child.pid"); }, 90s))
      << bridge_log();
  const long helper = std::stol(test::read_file(dir / "child.pid"));
  ASSERT_TRUE(test::eventually([&] { return browser.opened().size() == 1; })) << bridge_log();
  host.run("click", service + " \"Open in browser\"");
  ASSERT_TRUE(test::eventually([&] { return browser.opened().size() == 2; }))
      << test::read_file(dir / "program.log");

  host.run("click", service + " \"Quit Zorvane\"");
  EXPECT_EQ(program.wait(30s), 0);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(helper); }));
  for (const long opened : browser.opened()) {
    EXPECT_TRUE(test::process_alive(opened)) << opened;
  }
}

// Another program of the session owns the name the item would go by before
// the program starts: the item registers under its own unique name instead,
// so the host shows the program's icon and menu, not the other one's.
TEST_F(StatusNotifierTray, ANameTakenFirstByAnotherProgramIsNeverTheItems) {
  host.start();
  ChildProcess program = start_held();
  const std::string taken = "org.kde.StatusNotifierItem-" + std::to_string(program.id()) + "-1";
  auto output = open_for_append(dir / "thief.log");
  ASSERT_TRUE(output);
  SpawnRequest thief;
  thief.program = "/usr/bin/python3";
  thief.args = {
      "-c",
      "import sys\n"
      "from gi.repository import Gio, GLib\n"
      "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
      "bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',\n"
      "    'org.freedesktop.DBus', 'RequestName', GLib.Variant('(su)', (sys.argv[1], 4)),\n"
      "    None, Gio.DBusCallFlags.NONE, -1, None)\n"
      "print('owned', flush=True)\n"
      "GLib.MainLoop().run()\n",
      taken};
  thief.env = session.env();
  thief.out = &*output;
  auto other = spawn_process(thief);
  ASSERT_TRUE(other);
  ASSERT_TRUE(test::eventually([&] {
    return test::read_file(dir / "thief.log").find("owned") != std::string::npos;
  })) << test::read_file(dir / "thief.log");
  release_held();

  const std::string service = registered(1);
  EXPECT_NE(service, taken);
  ASSERT_TRUE(service.starts_with(":")) << service;
  const std::string owner = session.run(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID " +
      service);
  EXPECT_NE(owner.find(std::to_string(program.id())), std::string::npos) << owner;
  host.run("click", service + " \"Quit Zorvane\"");
  EXPECT_EQ(program.wait(30s), 0);
  other->end_tree();
  other->wait(10s);
}

// A program of the session that asks the menu about to be shown, again and
// again, gets its answers; the program's own output says it once at most.
TEST_F(StatusNotifierTray, AFloodOfMenuCallsKeepsTheOutputQuiet) {
  host.start();
  ChildProcess program = start();
  const std::string service = registered(1);
  ASSERT_FALSE(service.empty());
  test::write_file(dir / "flood.py",
                   "import sys\n"
                   "from gi.repository import Gio, GLib\n"
                   "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
                   "for i in range(2000):\n"
                   "    bus.call_sync(sys.argv[1], '/MenuBar', 'com.canonical.dbusmenu',\n"
                   "        'AboutToShow', GLib.Variant('(i)', (1 + i % 2,)), None,\n"
                   "        Gio.DBusCallFlags.NONE, -1, None)\n"
                   "print('answered', i + 1)\n");
  const std::string answers =
      session.run("/usr/bin/python3 " + (dir / "flood.py").string() + " " + service + " 2>&1");
  EXPECT_NE(answers.find("answered 2000"), std::string::npos) << answers;
  std::istringstream lines(test::read_file(dir / "program.log"));
  std::size_t said = 0;
  for (std::string line; std::getline(lines, line);) {
    said += line.find("LIBDBUSMENU") != std::string::npos ? 1 : 0;
  }
  EXPECT_LE(said, 1U) << test::read_file(dir / "program.log");
  const json layout = json::parse(host.run("layout", service), nullptr, false);
  EXPECT_TRUE(layout.is_array()) << layout;
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// The window the tray brings back takes the focus from the program the user
// was working in, and shows the window manager the time of the user's click
// that asked for it, by which window managers that guard the focus decide.
TEST_F(StatusNotifierTray, TheWindowTheTrayBringsBackTakesTheFocus) {
  host.start();
  ChildProcess program = start();
  const std::string service = registered(1);
  ASSERT_FALSE(service.empty());
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  const std::string ours = visible_window();

  // Another program's window, which the user then clicks.
  SpawnRequest other;
  other.program = "/usr/bin/xmessage";
  other.args = {"-geometry", "600x300+50+50", "-name", "zv-other", "another program"};
  other.env = session.env();
  auto elsewhere = spawn_process(other);
  ASSERT_TRUE(elsewhere);
  std::string theirs;
  ASSERT_TRUE(test::eventually([&] {
    const std::string found = session.run("xdotool search --onlyvisible --classname '^zv-other$'");
    theirs = found.substr(0, found.find('\n'));
    return !theirs.empty();
  }));
  session.run("xdotool mousemove --window " + theirs + " 300 150 click 1");
  const auto active = [&] {
    const std::string found = session.run("xdotool getactivewindow");
    return found.substr(0, found.find('\n'));
  };
  ASSERT_TRUE(test::eventually([&] { return active() == theirs; }));

  // The host hands over the token of the user's click; on X11 it carries the
  // click's time, which the window then shows the window manager.
  host.run("activate", service + " _TIME4000000000");
  EXPECT_TRUE(test::eventually([&] { return active() == ours; }))
      << "active: " << active() << ", ours: " << ours;
  EXPECT_NE(session.run("xprop -id " + ours + " _NET_WM_USER_TIME").find("4000000000"),
            std::string::npos)
      << session.run("xprop -id " + ours + " _NET_WM_USER_TIME");
  elsewhere->end_tree();
  elsewhere->wait(10s);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// Installed, the icon is in the desktop's icon theme, and hosts are told its
// name so that they draw it at their own size.
TEST_F(StatusNotifierTray, NamesTheThemeIconOnceItIsInstalled) {
  std::filesystem::create_directories(dir / "share/icons");
  std::filesystem::create_directory_symlink(ZV_ICONS_DIR "/hicolor", dir / "share/icons/hicolor");
  host.start();
  ChildProcess program = start({{"XDG_DATA_DIRS", (dir / "share").string() + ":/usr/share"}});
  ASSERT_FALSE(registered(1).empty());
  const json properties = host.registrations()[0]["properties"];
  EXPECT_EQ(properties["IconName"], "com.merrowdale.zorvane.desktop");
  EXPECT_EQ(properties["ToolTip"]["icon"], "com.merrowdale.zorvane.desktop");
  EXPECT_FALSE(properties["IconPixmap"].empty()) << "for hosts that do not look names up";
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// A desktop with both: the XEmbed icon stands in only while no watcher is.
class BothTrays : public StatusNotifierTray {
protected:
  BothTrays() : StatusNotifierTray(SessionKind::x11_with_tray) {}
};

TEST_F(BothTrays, TheItemRegistersAgainWhenTheWatcherComesBack) {
  host.start();
  ChildProcess program = start();
  const std::string service = registered(1);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
  EXPECT_FALSE(xembed_icon_shown()) << "one icon at a time";

  host.stop();
  ASSERT_TRUE(test::eventually([&] { return xembed_icon_shown(); }))
      << session.run("xwininfo -root -tree | grep -i -E \"trayer|zorvane\"")
      << session.tray_report();
  close_window();
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  click_tray(1);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  host.start();
  EXPECT_EQ(registered(2), service);
  EXPECT_TRUE(test::eventually([&] { return !xembed_icon_shown(); }));
  close_window();
  ASSERT_TRUE(test::eventually([&] { return visible_window().empty(); }));
  EXPECT_FALSE(minimised());
  host.run("activate", service);
  EXPECT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

// A watcher that no host draws for shows nothing: the window must not hide.
TEST_F(StatusNotifierTray, AWatcherWithoutAHostCountsAsNoTray) {
  host.start(false);
  ChildProcess program = start();
  registered(1);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }, 30s));
  close_window();
  EXPECT_TRUE(test::eventually([&] { return minimised(); }));
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

class WithoutAnyTray : public Desktop {
protected:
  WithoutAnyTray() : Desktop(SessionKind::x11) {}
};

TEST_F(WithoutAnyTray, CloseMinimisesAndTheWindowComesBack) {
  ChildProcess program = start();
  ASSERT_TRUE(test::eventually([&] { return engine_page_loads() == 1; }, 90s)) << bridge_log();
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));

  close_window();
  ASSERT_TRUE(test::eventually([&] { return minimised(); }));
  EXPECT_TRUE(visible_window().empty());
  EXPECT_TRUE(probe_engine());

  // A second launch brings it back, as from the desktop's launcher.
  ChildProcess second = start();
  EXPECT_EQ(second.wait(20s), 0);
  ASSERT_TRUE(test::eventually([&] { return !visible_window().empty(); }));
  EXPECT_FALSE(minimised());
  EXPECT_EQ(engine_page_loads(), 1U);
  EXPECT_EQ(stop(program, SIGTERM), 0);
}

} // namespace
} // namespace zv
