#include "desktop/gtk/main_window.h"

#include <cstdio>
#include <gdk/gdkwayland.h>

#include "app/main_window.h"
#include "app/tray.h"
#include "desktop/gtk/activation.h"
#include "desktop/gtk/bridge.h"
#include "desktop/gtk/packaged_pages.h"
#include "desktop/gtk/page_guard.h"
#include "desktop/gtk/page_hooks.h"
#include "desktop/gtk/page_process.h"
#include "desktop/gtk/permission_prompt.h"
#include "desktop/gtk/startup_trace.h"
#include "desktop/gtk/toolkit.h"
#include "desktop/gtk/ui_thread.h"
#include "desktop/gtk/url.h"
#include "desktop/gtk/web_view.h"
#include "engine/shell.h"
#include "identity/product.h"
#include "page/permissions.h"

namespace zv::gtk {
namespace {

// In the coordinates gtk_window_move takes, so a remembered rectangle can be held against them
// directly.
std::vector<Rect> monitor_areas(GtkWindow* window) {
  std::vector<Rect> areas;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return areas;
}

// Start-up steps, indexed by WebKitLoadEvent, then the window's mapping.
constexpr const char* TRACED_STEPS[] = {"load-started", "load-redirected", "load-committed",
                                        "load-finished", "window-mapped"};
// The index of the last name above: load events have the values 0 to 3, so the mapping comes after
// them as 4.
constexpr unsigned MAPPED_STEP = 4;

// One bit of `seen` stands for each step. With steps 0 and 2 stamped it is 5: step 2 is then
// ignored, and step 4 adds 16 and makes it 21. A step above 4 is dropped, which keeps the index
// inside the table.
void stamp_once(unsigned& seen, unsigned step) {
  if (step <= MAPPED_STEP && (seen & (1U << step)) == 0) {
    seen |= 1U << step;
    startup_stamp(TRACED_STEPS[step]);
  }
}

// Eight characters are the "#", six digits and the closing zero: red 255, green 128, blue 0 gives
// "#FF8000".
std::string hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

} // namespace

std::shared_ptr<MainWindow> MainWindow::create(GtkApplication* app, GtkToolkit& toolkit,
                                               const std::optional<Placement>& remembered,
                                               const std::string& first_page) {
  std::shared_ptr<MainWindow> window(new MainWindow(toolkit));
  window->build(app, remembered, first_page);
  return window;
}

void MainWindow::build(GtkApplication* app, const std::optional<Placement>& remembered,
                       const std::string& first_page) {
  const auto shell = toolkit_.shell();
  const std::uint16_t port = shell ? shell->tuning.port : ENGINE_PORT;
  make_view(port);
  make_window(app);
  restore(remembered);
  follow_window();
  follow_view();
  watch_page_process(window_, view_);
  answer_permission_requests(view_, window_, toolkit_,
                             std::filesystem::path(g_get_user_config_dir()) /
                                 std::string(APPLICATION_ID) / PERMISSIONS_FILE,
                             port);
  if (startup_trace_on()) {
    trace_first_steps();
  }
  webkit_web_view_load_uri(view_, first_page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // The keyboard starts in the page: the first Tab reaches its first button,
  // not the window's frame.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::make_view(std::uint16_t port) {
  WebKitWebContext* context = webkit_web_context_get_default();
  register_packaged_scheme(context);
  // Here, not where the context is made: the folder follows the program's
  // name, which the application sets once it runs.
  keep_cookies(context);
  use_page_guard(context, page_guard_folder(), port);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, toolkit_, toolkit_.shell(), [this] { return current_url(); });
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  // With a GPU, WebKit's compositing stays on.
  if (!has_gpu_render_node()) {
    paint_on_the_cpu(view_);
  }
  install_page_hooks(view_, toolkit_, port, toolkit_.shell());
  gtk_widget_set_size_request(GTK_WIDGET(view_), MIN_INNER_WIDTH, MIN_INNER_HEIGHT);
}

void MainWindow::make_window(GtkApplication* app) {
  window_ = GTK_WINDOW(app != nullptr ? gtk_application_window_new(app)
                                      : gtk_window_new(GTK_WINDOW_TOPLEVEL));
  header_ = gtk_header_bar_new();
  const std::string title(HOSTED_APP_NAME);
  gtk_header_bar_set_title(GTK_HEADER_BAR(header_), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(header_), "zv-caption");
  gtk_window_set_titlebar(window_, header_);
  gtk_window_set_title(window_, title.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  caption_css_ = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
                                            GTK_STYLE_PROVIDER(caption_css_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The inner size, centred, unless the user's own size and place are
// remembered; a place off every monitor is not used.
void MainWindow::restore(const std::optional<Placement>& remembered) {
  // The inner size excludes the header bar.
  int header_height = 0;
  gtk_widget_get_preferred_height(header_, nullptr, &header_height);
  placement_.width = INNER_WIDTH;
  placement_.height = INNER_HEIGHT + header_height;
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // A Wayland compositor places windows itself and tells no client where:
  // a position remembered elsewhere is kept for there, not used here.
  positions_ = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (remembered) {
    placement_.width = std::max(remembered->width, MIN_INNER_WIDTH);
    placement_.height = std::max(remembered->height, MIN_INNER_HEIGHT + header_height);
    const Rect wanted{remembered->x.value_or(0), remembered->y.value_or(0), placement_.width,
                      placement_.height};
    if (!positions_) {
      placement_.x = remembered->x;
      placement_.y = remembered->y;
    } else if (remembered->x && remembered->y &&
               reachable_on_monitors(wanted, monitor_areas(window_))) {
      gtk_window_set_position(window_, GTK_WIN_POS_NONE);
      gtk_window_move(window_, wanted.x, wanted.y);
      placement_.x = wanted.x;
      placement_.y = wanted.y;
    }
    gtk_window_set_decorated(window_, remembered->decorated);
    if (remembered->maximized) {
      gtk_window_maximize(window_);
    }
    if (remembered->fullscreen) {
      gtk_window_fullscreen(window_);
    }
  }
  gtk_window_set_default_size(window_, placement_.width, placement_.height);
}

void MainWindow::follow_window() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<MainWindow*>(self)->close_requested();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) {
                     static_cast<MainWindow*>(self)->remember_size_and_place();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     static_cast<MainWindow*>(self)->remember_state(event->new_window_state);
                     return FALSE;
                   }),
                   this);
}

void MainWindow::follow_view() {
  // WebKit itself makes the window full screen for the page, and back.
  g_signal_connect_swapped(view_, "enter-fullscreen", G_CALLBACK(+[](MainWindow* window) {
                             window->page_fullscreen_ = true;
                             return FALSE;
                           }),
                           this);
  g_signal_connect_swapped(view_, "leave-fullscreen", G_CALLBACK(+[](MainWindow* window) {
                             window->page_fullscreen_ = false;
                             return FALSE;
                           }),
                           this);
  // The address kept is the committed top-level document's. The view's own
  // moves on as soon as a load is asked for, while the old page still runs.
  g_signal_connect_swapped(view_, "load-changed",
                           G_CALLBACK(+[](MainWindow* window, WebKitLoadEvent event) {
                             if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
                               window->track_address(false);
                             }
                           }),
                           this);
  // Within the document (a fragment, the history API) the origin stays.
  g_signal_connect_swapped(view_, "notify::uri",
                           G_CALLBACK(+[](MainWindow* window) { window->track_address(true); }),
                           this);
}

// Hidden while a tray can bring it back, else minimised: never stranded.
void MainWindow::close_requested() {
  if (close_action(!tray_shown_ || tray_shown_()) == CloseAction::hide) {
    gtk_widget_hide(GTK_WIDGET(window_));
  } else {
    gtk_window_iconify(window_);
  }
}

void MainWindow::remember_size_and_place() {
  if (placement_.maximized || placement_.fullscreen || page_fullscreen_) {
    return;
  }
  gtk_window_get_size(window_, &placement_.width, &placement_.height);
  if (positions_) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    placement_.x = x;
    placement_.y = y;
  }
}

void MainWindow::remember_state(GdkWindowState state) {
  placement_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (!page_fullscreen_) {
    placement_.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
}

// Each step is stamped the first time only: the start's, not a later page's.
void MainWindow::trace_first_steps() {
  // Both handlers share the one mask, so they are given its address instead of the window's.
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer seen) {
                     stamp_once(*static_cast<unsigned*>(seen), MAPPED_STEP);
                     return FALSE;
                   }),
                   &traced_steps_);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer seen) {
                     stamp_once(*static_cast<unsigned*>(seen), static_cast<unsigned>(event));
                   }),
                   &traced_steps_);
}

// With `same_origin_only`, a new address is taken only if it and the kept one are both known and
// share an origin. When a page asks for another site, the view's address changes at once but the
// kept one stays until the commit calls this with false. A committed address that cannot be parsed
// empties address_, so the former page's origin is not kept for it.
void MainWindow::track_address(bool same_origin_only) {
  auto parsed = parse_url(webkit_web_view_get_uri(view_));
  std::lock_guard lock(address_mutex_);
  if (same_origin_only && !(parsed && address_ && same_origin(*parsed, *address_))) {
    return;
  }
  address_ = std::move(parsed);
}

// No handler follows the decoration, so it is read from the window at the time of asking.
Placement MainWindow::placement() const {
  Placement placement = placement_;
  placement.decorated = gtk_window_get_decorated(window_) != FALSE;
  return placement;
}

// A copy made under the lock, so the caller's address does not change when a later page commits.
std::optional<Url> MainWindow::current_url() {
  std::lock_guard lock(address_mutex_);
  return address_;
}

void MainWindow::navigate(const std::string& address) {
  run_on_ui([self = shared_from_this(), address] {
    // Asked again for the page still on its way in (the window may open on
    // the engine page before the start has seen the engine): one load.
    const char* loading = webkit_web_view_get_uri(self->view_);
    // Only a load still running is spared: once it has finished, the same address loads the page
    // again. The comparison is by exact text.
    if (webkit_web_view_is_loading(self->view_) && loading != nullptr && address == loading) {
      return;
    }
    new_page_try(self->view_);
    webkit_web_view_load_uri(self->view_, address.c_str());
  });
}

// Runs after the main loop has ended, when nothing else would send the hiding to the display; the
// flush does, so the window is gone from the screen before the page's process is ended.
void MainWindow::close_for_quit() {
  gtk_widget_hide(GTK_WIDGET(window_));
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
  webkit_web_view_terminate_web_process(view_);
}

void MainWindow::show() {
  run_on_ui([self = shared_from_this()] { gtk_widget_show(GTK_WIDGET(self->window_)); });
}

void MainWindow::hide() {
  run_on_ui([self = shared_from_this()] { gtk_widget_hide(GTK_WIDGET(self->window_)); });
}

void MainWindow::unminimise() {
  run_on_ui([self = shared_from_this()] { gtk_window_deiconify(self->window_); });
}

// Uses up the noted activation token, if there is one; a second call goes by the event's time or
// the display's.
void MainWindow::focus() {
  run_on_ui([self = shared_from_this()] { present_window(self->window_); });
}

// A setting of the whole program, not of this window, so no reference to the window is held.
void MainWindow::set_theme(Theme theme) {
  run_on_ui([theme] {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 theme == Theme::dark ? TRUE : FALSE, nullptr);
  });
}

// The backdrop state is named as well, so the caption keeps its colours when the window loses the
// focus. The text is put together on the caller's thread, and only the loading, which replaces the
// earlier rules, waits for the UI thread.
void MainWindow::set_caption_colours(Rgb caption, Rgb text) {
  const std::string css = "headerbar.zv-caption, headerbar.zv-caption:backdrop {"
                          " background: " +
                          hex(caption) +
                          "; background-image: none;"
                          " border-color: " +
                          hex(caption) +
                          "; box-shadow: none;"
                          " color: " +
                          hex(text) +
                          "; }\n"
                          "headerbar.zv-caption .title, headerbar.zv-caption button,"
                          " headerbar.zv-caption:backdrop .title,"
                          " headerbar.zv-caption:backdrop button { color: " +
                          hex(text) + "; }\n";
  run_on_ui([self = shared_from_this(), css] {
    gtk_css_provider_load_from_data(self->caption_css_, css.c_str(), -1, nullptr);
  });
}

// Nothing waits for the outcome: with no callback given, the script's result and its errors are
// dropped.
void MainWindow::evaluate_script(const std::string& script) {
  run_on_ui([self = shared_from_this(), script] {
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

} // namespace zv::gtk
