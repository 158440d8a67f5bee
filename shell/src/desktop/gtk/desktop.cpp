#include "desktop/gtk/desktop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <string>
#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "app/placement.h"
#include "desktop/gtk/display_loss.h"
#include "desktop/gtk/page_hooks.h"
#include "desktop/gtk/single_instance.h"
#include "desktop/gtk/startup_trace.h"
#include "desktop/gtk/toolkit.h"
#include "desktop/gtk/tray.h"
#include "desktop/gtk/web_view.h"
#include "engine/launch.h"
#include "engine/locations.h"
#include "engine/session.h"
#include "engine/tuning.h"
#include "identity/pages.h"
#include "identity/product.h"

namespace zv::gtk {
namespace {

enum class EarlyLook { pending, answering, not_answering };

// Everything the callbacks below share; lives until the process ends.
struct Desktop {
  GtkApplication* app = nullptr;
  Session session;
  std::unique_ptr<GtkToolkit> toolkit;
  std::unique_ptr<Tray> tray;
  // Until the window's first page has launched the page's process.
  std::unique_ptr<NoGpuSwitches> no_gpu;
  bool set_up = false;
  // An early look at the engine port, taken while the toolkit sets up: when
  // the engine already answers, the window opens on its page directly.
  std::atomic<EarlyLook> early_look = EarlyLook::pending;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "error while starting Zorvane Desktop: %s\n", why.c_str());
  std::fflush(nullptr);
  // No destructors or exit handlers: a start can fail while detached workers
  // and GLib's own threads run, and tearing down what they use under them
  // would turn a clear message into a crash.
  std::_Exit(EXIT_FAILURE);
}

GdkPixbuf* packaged_icon() {
  const std::string_view png = packaged_window_icon();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) {
    return nullptr;
  }
  const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                              png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) {
    g_object_ref(icon);
  } else {
    std::fprintf(stderr, "Zorvane Desktop: the packaged icon could not be read; "
                         "the window and tray go without it\n");
  }
  g_object_unref(loader);
  return icon;
}

void take_early_look(Desktop& desktop) {
  try {
    std::thread([&desktop] {
      desktop.early_look = engine_already_answering(*desktop.session.shell)
                               ? EarlyLook::answering
                               : EarlyLook::not_answering;
    }).detach();
  } catch (const std::system_error&) {
    // No look: the window opens on the splash page and the start looks.
  }
}

// Runs once, when the loop is ready: window, caption, tray, then the workers.
void set_up(Desktop& desktop) {
  desktop.set_up = true;
  // Not yet known (a slow answer): the splash page, as always.
  const std::string first_page = desktop.early_look == EarlyLook::answering
                                     ? app_url(desktop.session.shell->tuning.port)
                                     : std::string(SPLASH_URL);
  auto window = MainWindow::create(desktop.app, *desktop.toolkit,
                                   remembered_placement(desktop.session), first_page);
  // Read by now; the engine, started below, must not inherit them.
  desktop.no_gpu.reset();
  desktop.toolkit->set_main_window(window);
  startup_stamp("window-built");
  apply_caption_theme(*window, SPLASH_COLOUR);
  // After the window, whose first page is already on its way: drawing the
  // icon is not worth keeping the page waiting for.
  GdkPixbuf* icon = packaged_icon();
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);
  }
  auto tray = Tray::create(g_application_get_dbus_connection(G_APPLICATION(desktop.app)),
                           *desktop.toolkit, icon);
  if (!tray) {
    fail(tray.error().description);
  }
  desktop.tray = std::move(*tray);
  window->set_tray_shown([tray = desktop.tray.get()] { return tray->shown(); });
  startup_stamp("tray-built");
  if (auto started = start_session(*desktop.toolkit, desktop.session); !started) {
    fail(started.error().description);
  }
}

void on_activate(GApplication*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (!desktop.set_up) {
    set_up(desktop);
  } else {
    show_main_window(*desktop.toolkit);
  }
}

std::optional<Placement> window_place(Desktop& desktop) {
  const auto window = desktop.toolkit->main_window();
  return window ? std::optional(window->placement()) : std::nullopt;
}

// The loop has ended: remember the window's place, then stop the engine.
void on_shutdown(GApplication*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  // Already left where the quit was asked for; not so where the loop ended by
  // itself.
  leave_the_session_bus(G_APPLICATION(desktop.app));
  const auto place = window_place(desktop);
  if (const auto window = desktop.toolkit->main_window()) {
    window->close_for_quit();
  }
  end_session(desktop.session, place);
}

// The longest a quit takes: the engine asked, waited for, then ended with its
// tree; an install being ended is asked first too.
std::chrono::milliseconds longest_quit(const Tuning& tuning) {
  return quit_bound(tuning) + tuning.stop_deadline + probe_bound(tuning) + tuning.stop_exit_pause +
         tuning.stop_final_wait + tuning.polite_grace;
}

gboolean on_exit_signal(gpointer data) {
  static_cast<Desktop*>(data)->toolkit->request_exit(0);
  return G_SOURCE_CONTINUE;
}

} // namespace

void run_desktop(const char* program_name) {
  auto no_gpu = std::make_unique<NoGpuSwitches>(has_gpu_render_node());
  if (!gtk_init_check(nullptr, nullptr)) {
    fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  startup_stamp("toolkit-ready");
  auto* desktop = new Desktop;
  desktop->no_gpu = std::move(no_gpu);
  const std::string id(APPLICATION_ID);
  const Tuning tuning;
  // Another instance that runs brings its window forward, and this one ends
  // here; one that is quitting is waited for.
  auto app = become_the_instance(id, longest_quit(tuning));
  if (!app) {
    fail(app.error().description);
  }
  desktop->app = *app;
  startup_stamp("name-owned");

  desktop->session = open_session(
      std::filesystem::path(g_get_user_config_dir()) / id / PLACEMENT_FILE,
      [] { return std::optional(machine_download_folder()); }, tuning);
  desktop->toolkit = std::make_unique<GtkToolkit>(desktop->app, desktop->session.shell);
  // The look goes first: making the web context takes longer than it, so its
  // answer is in by the time the window picks its first page.
  take_early_look(*desktop);
  make_web_context();
  startup_stamp("web-context-made");

  g_signal_connect(desktop->app, "activate", G_CALLBACK(on_activate), desktop);
  g_signal_connect(desktop->app, "shutdown", G_CALLBACK(on_shutdown), desktop);
  g_unix_signal_add(SIGINT, on_exit_signal, desktop);
  g_unix_signal_add(SIGTERM, on_exit_signal, desktop);
  // Closing the terminal the shell was started from.
  g_unix_signal_add(SIGHUP, on_exit_signal, desktop);
  on_display_lost([desktop] {
    leave_the_session_bus(G_APPLICATION(desktop->app));
    end_session(desktop->session, window_place(*desktop));
  });
  g_application_hold(G_APPLICATION(desktop->app));

  // Arguments are not the program's business: only its name is passed on.
  char* arguments[] = {const_cast<char*>(program_name), nullptr};
  g_application_run(G_APPLICATION(desktop->app), 1, arguments);
  std::fflush(nullptr);
  // No destructors or exit handlers: the detached start, watchdog and look
  // threads still hold the toolkit and the record, and WebKit's threads its
  // statics; destroying them here could crash on the way out and lose the
  // exit code.
  std::_Exit(desktop->toolkit->exit_code());
}

} // namespace zv::gtk
