#pragma once
// The operations that switch the main window between the splash page and the
// engine's page. Any thread; none fails towards its caller, and none shows or
// focuses the window except show_main_window.

#include <cstdint>
#include <optional>
#include <string>

#include "app/toolkit.h"

namespace zv {

// The window's inner size in logical pixels (the page's area, without frame
// or title bar) when no place is remembered, and the least it may be made.
constexpr int INNER_WIDTH = 1280;
constexpr int INNER_HEIGHT = 820;
constexpr int MIN_INNER_WIDTH = 880;
constexpr int MIN_INNER_HEIGHT = 560;

constexpr Rgb SPLASH_COLOUR{0x07, 0x0A, 0x14};
constexpr Rgb CAPTION_TEXT_DARK{0xFF, 0xFF, 0xFF};
constexpr Rgb CAPTION_TEXT_LIGHT{0x1D, 0x1D, 0x1F};
constexpr float CAPTION_THRESHOLD = 140.0F;

// Luminance of a caption colour on the 0..255 scale, in single precision.
float caption_luminance(Rgb colour);
bool caption_is_dark(Rgb colour);

void apply_caption_theme(Window& window, Rgb colour);
void show_main_window(Toolkit& app);
// `port`: the engine's, whose page is the engine page.
void show_engine_page(Toolkit& app, std::uint16_t port);
void show_splash_page(Toolkit& app, std::uint16_t port);

// The engine is being ended (for a restart, or given up on): the window goes
// to the splash page even when it shows it already. The engine's page may be
// on its way in from an engine that stopped answering half-way through
// sending it; left alone, it stays on its way, then fails as an error page at
// the engine's address, which the window would take for the engine page and
// keep in front of the engine that replaces it.
void leave_engine_page(Toolkit& app);

} // namespace zv
