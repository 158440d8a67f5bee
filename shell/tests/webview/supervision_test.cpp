// The supervision threads driving the real window: real engines are
// launched, killed and given up on, and the splash page says so.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/gtk/main_window.h"
#include "desktop/gtk/packaged_pages.h"
#include "desktop/gtk/toolkit.h"
#include "engine/bridge_log.h"
#include "engine/launch.h"
#include "engine/status.h"
#include "engine/stop.h"
#include "engine/watchdog.h"
#include "support/engines.h"
#include "support/loopback_server.h"
#include "support/workspace.h"
#include "webview_harness.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

Tuning quick_tuning() {
  Tuning tuning;
  tuning.port = test::free_port();
  tuning.poll_interval = 50ms;
  tuning.restart_pause = 10ms;
  tuning.probe_receive = 300ms;
  tuning.ready_pace = 50ms;
  tuning.exit_grace = 200ms;
  tuning.stop_deadline = 1s;
  return tuning;
}

TEST(Supervision, AnEngineThatKeepsStoppingEndsOnTheSplashPageWithTheError) {
  test::TempDir dir;
  test::write_file(dir / "bridge.js", test::engines::SERVING);
  const Tuning tuning = quick_tuning();
  auto shell =
      std::make_shared<Shell>(tuning, Searches{[&] { return std::optional(dir.path()); },
                                               [] { return std::optional(test::node_program()); }});
  gtk::GtkToolkit toolkit(nullptr, shell);
  auto window = gtk::MainWindow::create(nullptr, toolkit, std::nullopt);
  toolkit.set_main_window(window);
  WebKitWebView* view = window->web_view();
  const std::string splash(SPLASH_URL);
  ASSERT_TRUE(test::wait_for_page(view, splash));

  std::thread start([&] { start_engine(toolkit, shell); });
  std::thread watch([&] { watchdog(toolkit, shell); });
  // On every way out, failed assertions included.
  struct Quit {
    std::function<void()> run;
    ~Quit() { run(); }
  } quit{[&] {
    stop_engine(*shell);
    start.join();
    watch.join();
  }};

  // Each engine is killed once the watchdog has found it healthy.
  std::set<long> killed;
  const auto kill_answering_engine = [&] {
    long pid = -1;
    {
      std::lock_guard lock(shell->mutex);
      pid = shell->child ? shell->child->id() : -1;
    }
    if (pid > 0 && !killed.contains(pid) && read_status(*shell).stage == stage::OK) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      killed.insert(pid);
    }
  };
  const auto text = [&] { return test::eval(view, "document.getElementById('msg').textContent"); };
  const auto gave_up = [&] {
    kill_answering_engine();
    return text() == nlohmann::json(MSG_KEEPS_STOPPING).dump();
  };
  ASSERT_TRUE(test::spin_until(gave_up, 60s)) << text();
  EXPECT_EQ(killed.size(), 4U); // the first launch and three restarts
  EXPECT_EQ(test::eval(view, "location.href"), nlohmann::json(splash).dump());
  EXPECT_EQ(test::eval(view, "document.getElementById('msg').classList.contains('err') &&"
                             " document.getElementById('actions').classList.contains('on')"),
            "true");

  // No further launch while the error stands: the stage pins the watchdog.
  test::spin_until([] { return false; }, 1s);
  EXPECT_EQ(read_status(*shell).stage, "error");
  const std::string log = test::read_file(bridge_log_path(dir.path()));
  EXPECT_EQ(test::lines_starting_with(log, "args "), 4U) << log;
}

} // namespace
} // namespace zv
