// What the view's drawing costs painted on the CPU: the page's frame laid
// over the view's base colour, beside WebKit's frame copied alone, on a page
// whose colour changes every frame so that all of the view is drawn each
// time. Run on an X display (scripts/bench.sh gives it a private Xvfb).
// Prints figures only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtk/gtk.h>

#include "desktop/gtk/web_view.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr const char* ANIMATED_PAGE =
    "<html><head><style>@keyframes shade { from { background: #070a14; } to { background: "
    "#7c5cff; } } html { animation: shade 1s infinite alternate; }</style></head><body></body>"
    "</html>";

struct Timing {
  Clock::time_point started;
  std::vector<double> draws;
};

gboolean draw_starts(GtkWidget*, cairo_t*, Timing* timing) {
  timing->started = Clock::now();
  return FALSE;
}

gboolean draw_ends(GtkWidget*, cairo_t*, Timing* timing) {
  timing->draws.push_back(Millis(Clock::now() - timing->started).count());
  return FALSE;
}

void spin_for(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
}

void measure(const char* what, bool over_base, int seconds) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (over_base) {
    zv::gtk::paint_on_the_cpu(view);
  } else {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  Timing timing;
  // The handlers run before and after the class's own drawing.
  g_signal_connect(view, "draw", G_CALLBACK(draw_starts), &timing);
  g_signal_connect_after(view, "draw", G_CALLBACK(draw_ends), &timing);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, ANIMATED_PAGE, "http://127.0.0.1:9/");
  spin_for(std::chrono::seconds(2));
  timing.draws.clear();
  spin_for(std::chrono::seconds(seconds));
  gtk_widget_destroy(window);
  auto& draws = timing.draws;
  if (draws.empty()) {
    std::printf("%-44s no draws\n", what);
    return;
  }
  std::sort(draws.begin(), draws.end());
  std::printf("%-44s n=%-5zu median %8.3f ms  p99 %8.3f ms  max %8.3f ms  %.1f draws/s\n", what,
              draws.size(), draws[draws.size() / 2], draws[draws.size() * 99 / 100], draws.back(),
              static_cast<double>(draws.size()) / seconds);
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "zv_bench_view_draw: no display\n");
    return 1;
  }
  // Twice each, in turn, so that neither has the warm start to itself.
  for (int round = 0; round < 2; ++round) {
    measure("view draw 1280x820, WebKit's frame alone", false, seconds);
    measure("view draw 1280x820, laid over the base", true, seconds);
  }
  return 0;
}
