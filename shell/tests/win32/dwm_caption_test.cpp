/*
 * Checks the attribute list built for a window caption, in order and value, for colours on both
 * sides of the dark limit.
 */
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "desktop/win32/dwm_caption.h"

namespace zv::win32 {
namespace {

// COLORREF puts red in the lowest byte, so 12 34 56 becomes 0x00563412. Grey 0x8C still counts as
// dark and gets white text; 0x8D is light.
TEST(DwmCaption, DarkModeThenCaptionThenTextAsColorref) {
  const struct {
    Rgb caption;
    std::array<DwmAttributeValue, 3> values;
  } cases[] = {
      {SPLASH_COLOUR, {{{20, 1}, {35, 0x00140A07}, {36, 0x00FFFFFF}}}},
      {{0x8C, 0x8C, 0x8C}, {{{20, 1}, {35, 0x008C8C8C}, {36, 0x00FFFFFF}}}},
      {{0x8D, 0x8D, 0x8D}, {{{20, 0}, {35, 0x008D8D8D}, {36, 0x001F1D1D}}}},
      {{0x12, 0x34, 0x56}, {{{20, 1}, {35, 0x00563412}, {36, 0x00FFFFFF}}}},
  };
  for (const auto& c : cases) {
    const bool dark = caption_is_dark(c.caption);
    const Rgb text = dark ? CAPTION_TEXT_DARK : CAPTION_TEXT_LIGHT;
    EXPECT_EQ(dwm_caption_values(dark, c.caption, text), c.values);
  }
}

} // namespace
} // namespace zv::win32
