/*
 * Moves the main window between the splash page and the engine's page, and keeps its caption
 * colours in step. Each operation looks the window up afresh and does nothing when there is none.
 * The window's current address decides whether a move or a recolouring is needed.
 */
#include "app/main_window.h"

namespace zv {
float caption_luminance(Rgb colour) {
  constexpr float RED = 0.2126F;
  constexpr float GREEN = 0.7152F;
  constexpr float BLUE = 0.0722F;
  return (GREEN * static_cast<float>(colour.green) + RED * static_cast<float>(colour.red)) +
         BLUE * static_cast<float>(colour.blue);
}

// SPLASH_COLOUR comes to about 10.1, far below the threshold of 140, so it is dark and gets white
// text.
bool caption_is_dark(Rgb colour) {
  return caption_luminance(colour) <= CAPTION_THRESHOLD;
}

void apply_caption_theme(Window& window, Rgb colour) {
  const bool dark = caption_is_dark(colour);
  window.set_theme(dark ? Theme::dark : Theme::light);
  window.set_caption_colours(colour, dark ? CAPTION_TEXT_DARK : CAPTION_TEXT_LIGHT);
}

void show_main_window(Toolkit& app) {
  const auto window = app.find_window(MAIN_WINDOW);
  if (!window) {
    return;
  }
  window->unminimise();
  window->show();
  window->focus();
}

void show_engine_page(Toolkit& app, std::uint16_t port) {
  const auto window = app.find_window(MAIN_WINDOW);
  // A window already on the engine's page is left alone, as navigating again would load it anew.
  if (!window || is_engine_page(window->current_url(), port)) {
    return;
  }
  window->navigate(app_url(port));
}

void show_splash_page(Toolkit& app, std::uint16_t port) {
  const auto window = app.find_window(MAIN_WINDOW);
  if (!window || !is_engine_page(window->current_url(), port)) {
    return;
  }
  apply_caption_theme(*window, SPLASH_COLOUR);
  window->navigate(app.splash_url());
}

void leave_engine_page(Toolkit& app) {
  const auto window = app.find_window(MAIN_WINDOW);
  if (!window) {
    return;
  }
  const std::string splash = app.splash_url();
  if (!is_packaged_page(window->current_url(), splash)) {
    apply_caption_theme(*window, SPLASH_COLOUR);
  }
  window->navigate(splash);
}

} // namespace zv
