#include "desktop/gtk/web_view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zv::gtk {
namespace {

// Sets `name` unless the user already has; true when it was set here.
bool set_unless_given(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) {
    return false;
  }
  return g_setenv(name, value, TRUE);
}

// What the window shows where nothing is drawn on it: its theme's
// background, or white where the theme leaves it see-through.
GdkRGBA window_background(WebKitWebView* view) {
  GdkRGBA colour{1.0, 1.0, 1.0, 1.0};
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_widget_is_toplevel(window)) {
    return colour;
  }
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  GdkRGBA* themed = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style),
                        GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &themed, nullptr);
  if (themed != nullptr) {
    if (themed->alpha >= 1.0) {
      colour = *themed;
    }
    gdk_rgba_free(themed);
  }
  return colour;
}

void follow_the_window(GtkWidget* view, gpointer) {
  const GdkRGBA base = window_background(WEBKIT_WEB_VIEW(view));
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &base);
}

// The colour the page paints its canvas with, as CSS takes it: the root
// element's background, else the body's; empty when both are see-through.
// Run in a world of its own, where the page's scripts cannot stand in for
// the functions it calls.
constexpr const char* PAGE_COLOUR_SCRIPT = R"JS((() => {
  const colour = (element) => element ? getComputedStyle(element).backgroundColor : '';
  const clear = (text) => !text || text === 'transparent' || /^rgba\(.*,\s*0\)$/.test(text);
  const root = colour(document.documentElement);
  return clear(root) ? (clear(colour(document.body)) ? '' : colour(document.body)) : root;
})())JS";
constexpr const char* PAGE_COLOUR_WORLD = "zorvane-page-colour";

// A page that leaves its canvas see-through, or only partly covers it,
// shows white, as a browser shows it.
void take_page_colour(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  GdkRGBA colour{1.0, 1.0, 1.0, 1.0};
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    GdkRGBA parsed;
    if (text != nullptr && gdk_rgba_parse(&parsed, text) && parsed.alpha >= 1.0) {
      colour = parsed;
    }
    g_free(text);
  }
  if (value != nullptr) {
    g_object_unref(value);
  }
  webkit_web_view_set_background_color(view, &colour);
}

// Once a page has loaded, the view's base takes its colour: a reload, or
// the next page, is then painted over that colour instead of a white frame.
void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(follow_the_window),
                                       nullptr);
  webkit_web_view_evaluate_javascript(view, PAGE_COLOUR_SCRIPT, -1, PAGE_COLOUR_WORLD, nullptr,
                                      nullptr, take_page_colour, nullptr);
}

constexpr const char* OVER_BASE_KEY = "zv-painted-over-base";

// WebKit copies its frame onto the window as it stands, see-through parts
// and all, and clears what its frame does not cover: black on a window
// without alpha. Its frame lags behind the view's size until the page's
// process paints at the new size, and during a load that process paints
// nothing until the page's stylesheets are in, so a window made larger
// then shows black, all of it, for as long as they take. Its frame is
// therefore painted on a layer of its own and laid over the view's base
// colour; where the page has painted, its colours are opaque and cover it.
// (Painted underneath in a handler of the view's own, the base colour is
// cleared again by WebKit; a layer opened in one handler and closed in
// another breaks the state GTK saves around each of them.)
gboolean draw_over_base(GtkWidget* widget, cairo_t* cr) {
  gboolean done = FALSE;
  if (g_object_get_data(G_OBJECT(widget), OVER_BASE_KEY) == nullptr) {
    g_signal_chain_from_overridden_handler(widget, cr, &done);
    return done;
  }
  GdkRGBA base;
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(widget), &base);
  gdk_cairo_set_source_rgba(cr, &base);
  cairo_paint(cr);
  cairo_push_group(cr);
  g_signal_chain_from_overridden_handler(widget, cr, &done);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  return done;
}

// WebKit's own drawing of the view, wrapped once for every view; a view
// that is not painted on the CPU is drawn as WebKit draws it.
// UI thread only.
void paint_views_over_their_base() {
  static bool overridden = false;
  if (!std::exchange(overridden, true)) {
    g_signal_override_class_handler("draw", WEBKIT_TYPE_WEB_VIEW, G_CALLBACK(draw_over_base));
  }
}

constexpr const char* COOKIE_FILE = "cookies.sqlite";

// The cookie file, made private before SQLite first opens it; an empty file
// is a new database to SQLite.
std::optional<std::string> make_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return std::string(std::strerror(errno));
  }
  // One left by another program, or made before the folder was private.
  const bool private_now = ::fchmod(fd, 0600) == 0;
  const int error = errno;
  ::close(fd);
  if (!private_now) {
    return std::string(std::strerror(error));
  }
  return std::nullopt;
}

} // namespace

bool has_gpu_render_node() {
  // Looked at once: the switches set before the toolkit starts and the
  // view's acceleration policy must follow the same answer.
  static const bool found = [] {
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry->path().filename().string().starts_with("renderD")) {
        return true;
      }
    }
    return false;
  }();
  return found;
}

NoGpuSwitches::NoGpuSwitches(bool gpu) {
  if (gpu) {
    return;
  }
  // Each of these, left alone, opens an EGL or GLX display in the program:
  // Mesa's software driver and libLLVM, about 120 ms of the start and 20 MiB
  // for as long as the program runs, to draw nothing with. The page is
  // painted on the CPU anyway (see the view's acceleration policy).
  struct Switch {
    const char* name;
    const char* value;
  };
  static constexpr Switch SWITCHES[] = {
      // GTK's look at the GLX visuals when it starts.
      {"GDK_GL", "disable"},
      // WebKit's probe for its DMA-BUF renderer when the context is made.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // WebKit's search for the GPU's render node when it launches the
      // page's process. There is none; a path that names no device says so.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none"},
  };
  for (const auto& [name, value] : SWITCHES) {
    if (set_unless_given(name, value)) {
      set_.push_back(name);
    }
  }
}

NoGpuSwitches::~NoGpuSwitches() {
  for (const char* name : set_) {
    g_unsetenv(name);
  }
}

void paint_on_the_cpu(WebKitWebView* view) {
  // Compositing on software GL costs about 70 MiB more in the page's
  // process and half a second more to the first page, for nothing.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Painted this way, the window shows the view's base colour (white
  // unless told) until the first page is painted: in about half the starts
  // for a tenth of a second or more, as long as the page's stylesheets
  // take, a white frame between the window's background and the page. The
  // page's process takes the colour when it sets the page up, so until the
  // first page has loaded it follows the window's own background (the
  // theme the caption sets); from then on it takes the colour of the page
  // last loaded, white for pages that set none, so that a reload or the
  // next page shows no white frame either. (A clear base comes out black:
  // the window has no alpha.)
  g_signal_connect(view, "style-updated", G_CALLBACK(follow_the_window), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  // Where the page has not painted the view at its size yet, the same base
  // shows instead of black.
  paint_views_over_their_base();
  g_object_set_data(G_OBJECT(view), OVER_BASE_KEY, GINT_TO_POINTER(1));
}

WebKitWebContext* make_web_context() {
  // The memory-pressure monitor wakes every five seconds for the life of the
  // program and reads /proc/meminfo a byte at a time, so that the page's
  // process may drop caches that one small page hardly has.
  constexpr const char* NO_MEMORY_MONITOR = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
  const bool own = set_unless_given(NO_MEMORY_MONITOR, "1");
  WebKitWebContext* context = webkit_web_context_get_default();
  if (own) {
    g_unsetenv(NO_MEMORY_MONITOR);
  }
  return context;
}

void keep_cookies(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), "zv-cookies-kept") != nullptr) {
    return;
  }
  g_object_set_data(G_OBJECT(context), "zv-cookies-kept", GINT_TO_POINTER(1));
  // WebKit's own rule for its default data folder, which the context was
  // made with: what is already stored there stays where it is.
  const char* name = g_get_prgname();
  gchar* folder = g_build_filename(g_get_user_data_dir(), name != nullptr ? name : "", nullptr);
  gchar* file = g_build_filename(folder, COOKIE_FILE, nullptr);
  std::optional<std::string> failure;
  if (g_mkdir_with_parents(folder, 0700) != 0 || ::chmod(folder, 0700) != 0) {
    failure = std::string(std::strerror(errno));
  } else {
    failure = make_private_file(file);
  }
  if (failure) {
    std::fprintf(stderr,
                 "Zorvane Desktop: the pages' cookies last only until the program ends: %s: %s\n",
                 file, failure->c_str());
  } else {
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 file, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_free(file);
  g_free(folder);
}

} // namespace zv::gtk
