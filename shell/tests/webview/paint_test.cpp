#include <gtest/gtest.h>

#include <cmath>

#include "desktop/gtk/web_view.h"
#include "webview_harness.h"

namespace zv {
namespace {

struct Colour {
  int red;
  int green;
  int blue;
};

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

} // namespace
} // namespace zv
