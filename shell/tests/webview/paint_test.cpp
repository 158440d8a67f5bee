#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>

#include "desktop/gtk/web_view.h"
#include "identity/product.h"
#include "support/loopback_server.h"
#include "webview_harness.h"

namespace zv {
namespace {

struct Colour {
  int red;
  int green;
  int blue;
};

bool operator==(Colour a, Colour b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::ostream& operator<<(std::ostream& out, Colour colour) {
  return out << "rgb(" << colour.red << ", " << colour.green << ", " << colour.blue << ")";
}

Colour from_rgba(const GdkRGBA& colour) {
  return {static_cast<int>(std::lround(colour.red * 255)),
          static_cast<int>(std::lround(colour.green * 255)),
          static_cast<int>(std::lround(colour.blue * 255))};
}

bool shows(WebKitWebView* view, Colour colour) {
  GdkRGBA base;
  webkit_web_view_get_background_color(view, &base);
  const auto near = [](double part, int wanted) { return std::lround(part * 255) == wanted; };
  return near(base.red, colour.red) && near(base.green, colour.green) &&
         near(base.blue, colour.blue) && base.alpha >= 1.0;
}

// Painted on the CPU, the view shows its base colour wherever the page has
// not painted yet: after a reload, or before the next page's first paint.
// Once a page has loaded, the base takes that page's own colour, so neither
// shows a white frame; a page with none, or one that only partly covers its
// canvas, leaves it white, as a browser shows it. The page's own scripts
// cannot make the view take another colour than the one it paints.
TEST(PagePaint, TheViewsBaseTakesTheColourOfThePageLastLoaded) {
  const Colour white{255, 255, 255};
  const struct {
    const char* name;
    const char* html;
    Colour base;
  } cases[] = {
      {"a dark page", "<html style='background:#102030'><body>dark</body></html>", {16, 32, 48}},
      {"the body's colour where the root has none",
       "<html><body style='background:rgb(200, 10, 10)'>red</body></html>",
       {200, 10, 10}},
      {"a see-through colour", "<html style='background:rgba(0, 0, 0, 0.5)'><body>x</body></html>",
       white},
      {"a page that lies about its colour",
       "<html style='background:#102030'><body><script>window.getComputedStyle = () => "
       "({backgroundColor: 'rgb(1, 2, 3)'});</script>x</body></html>",
       {16, 32, 48}},
      {"a page with no colour of its own", "<html><body>plain</body></html>", white},
  };
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(view);
  gtk::paint_on_the_cpu(view);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool finished = false;
    const gulong watch = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
          *static_cast<bool*>(done) = *static_cast<bool*>(done) || event == WEBKIT_LOAD_FINISHED;
        }),
        &finished);
    webkit_web_view_load_html(view, c.html, "http://127.0.0.1:9/");
    ASSERT_TRUE(test::spin_until([&] { return finished; }));
    g_signal_handler_disconnect(view, watch);
    EXPECT_TRUE(test::spin_until([&] { return shows(view, c.base); }));
  }
  g_object_unref(view);
}

using namespace std::chrono_literals;

// A page whose stylesheet keeps it from being painted: the server reads the
// request for "/held.css" and never answers it; "/sheet.css" comes at once.
// The page itself is given at the engine's address, where the page guard
// lets it be.
std::string dark_page(const test::LoopbackServer& server, const char* sheet) {
  return "<html style='background:#102030'><head><link rel=stylesheet href='" + server.origin() +
         sheet + "'></head><body>dark</body></html>";
}

const std::string PAGE_ADDRESS = "http://127.0.0.1:" + std::to_string(ENGINE_PORT) + "/";

test::Reply stylesheets(const std::string& request) {
  if (request.starts_with("GET /held.css")) {
    return test::Reply{"", false, true};
  }
  return test::Reply{test::http_reply("text/css", "body { color: #eee; }")};
}

bool asked_for(test::LoopbackServer& server, const std::string& path, std::size_t times = 1) {
  std::size_t seen = 0;
  for (const auto& request : server.requests()) {
    seen += request.starts_with("GET " + path + " ") ? 1 : 0;
  }
  return seen >= times;
}

// What the X server shows at a point of the view: the real pixels, read
// from the screen.
Colour on_screen(GtkWidget* view, int x, int y) {
  GtkWidget* window = gtk_widget_get_toplevel(view);
  int inside_x = 0;
  int inside_y = 0;
  int origin_x = 0;
  int origin_y = 0;
  gtk_widget_translate_coordinates(view, window, x, y, &inside_x, &inside_y);
  gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin_x + inside_x,
                                                origin_y + inside_y, 1, 1);
  if (pixel == nullptr) {
    return {-1, -1, -1};
  }
  const guchar* bytes = gdk_pixbuf_read_pixels(pixel);
  const Colour colour{bytes[0], bytes[1], bytes[2]};
  g_object_unref(pixel);
  return colour;
}

struct PaintedWindow {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());

  PaintedWindow() {
    gtk::paint_on_the_cpu(view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    gtk_widget_show_all(window);
  }
  ~PaintedWindow() { gtk_widget_destroy(window); }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  bool load(const std::string& html) {
    bool finished = false;
    const gulong watch = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
          *static_cast<bool*>(done) = *static_cast<bool*>(done) || event == WEBKIT_LOAD_FINISHED;
        }),
        &finished);
    webkit_web_view_load_html(view, html.c_str(), PAGE_ADDRESS.c_str());
    const bool loaded = test::spin_until([&] { return finished; });
    g_signal_handler_disconnect(view, watch);
    return loaded;
  }
  Colour base() {
    GdkRGBA colour;
    webkit_web_view_get_background_color(view, &colour);
    return from_rgba(colour);
  }
  int width() { return gtk_widget_get_allocated_width(GTK_WIDGET(view)); }
};

// Painted on the CPU, a view that a page's process paints for the first
// time shows its base where the page has not painted yet: after the page's
// process ended and the page is loaded again, the colour of the page before,
// not a white frame, for as long as the page's stylesheets take.
TEST(PagePaint, APageLoadedAgainInANewProcessShowsTheColourOfTheOneBeforeOnScreen) {
  test::LoopbackServer server{stylesheets};
  PaintedWindow painted;
  ASSERT_TRUE(painted.load(dark_page(server, "/sheet.css")));
  const Colour dark{16, 32, 48};
  // The view takes the page's colour a moment after the load.
  test::spin_until([&] { return painted.base() == dark; }, 2s);
  ASSERT_TRUE(
      test::spin_until([&] { return on_screen(GTK_WIDGET(painted.view), 450, 300) == dark; }));

  webkit_web_view_terminate_web_process(painted.view);
  webkit_web_view_load_html(painted.view, dark_page(server, "/held.css").c_str(),
                            PAGE_ADDRESS.c_str());
  ASSERT_TRUE(test::spin_until([&] { return asked_for(server, "/held.css"); }));
  // The new process's first frame is on the screen about as soon as the
  // stylesheet is asked for; a second is long enough to see it.
  bool white = false;
  test::spin_until(
      [&] {
        white = white || on_screen(GTK_WIDGET(painted.view), 450, 300) == Colour{255, 255, 255};
        return false;
      },
      1s);
  EXPECT_FALSE(white);
  EXPECT_EQ(on_screen(GTK_WIDGET(painted.view), 450, 300), dark);
}

// A window made larger before its page has painted (the first page's
// stylesheets still on their way) shows the view's base in all of it, the
// part it had and the part it gained, not black; so does one made larger
// while the next page's stylesheets are on their way.
TEST(PagePaint, AWindowMadeLargerBeforeThePageHasPaintedShowsTheViewsBaseOnScreen) {
  const struct {
    const char* name;
    bool page_before;
  } cases[] = {{"the first page", false}, {"the page after a dark one", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackServer server{stylesheets};
    PaintedWindow painted;
    if (c.page_before) {
      ASSERT_TRUE(painted.load(dark_page(server, "/sheet.css")));
      ASSERT_TRUE(test::spin_until([&] { return painted.base() == Colour{16, 32, 48}; }));
    }
    webkit_web_view_load_html(painted.view, dark_page(server, "/held.css").c_str(),
                              PAGE_ADDRESS.c_str());
    ASSERT_TRUE(test::spin_until([&] { return asked_for(server, "/held.css"); }));
    test::spin_until([] { return false; }, 300ms); // the page's process settles on nothing to paint
    const Colour base = painted.base();

    gtk_window_resize(GTK_WINDOW(painted.window), 1300, 850);
    ASSERT_TRUE(test::spin_until([&] { return painted.width() > 1200; }));
    const auto all_base = [&] {
      return on_screen(GTK_WIDGET(painted.view), 450, 300) == base &&
             on_screen(GTK_WIDGET(painted.view), painted.width() - 20, 700) == base;
    };
    EXPECT_TRUE(test::spin_until(all_base, 5s));
    test::spin_until([] { return false; }, 500ms); // the page's process has answered the size
    EXPECT_TRUE(all_base());
  }
}

} // namespace
} // namespace zv
