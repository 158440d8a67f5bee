#pragma once
// The title bar's colours through the Desktop Window Manager. The values are
// computed apart from the calls, so they are tested without a window.

#include <array>
#include <cstdint>

#include "app/toolkit.h"

namespace zv::win32 {

struct DwmAttributeValue {
  std::uint32_t attribute;
  std::uint32_t value;
  bool operator==(const DwmAttributeValue&) const = default;
};

// Immersive dark mode (20), caption colour (35), text colour (36), in the
// order they are set; colours as COLORREF 0x00BBGGRR.
std::array<DwmAttributeValue, 3> dwm_caption_values(bool dark, Rgb caption, Rgb text);

// Sets the three attributes on `window` (an HWND), ignoring every result: an
// older Windows that lacks one still takes the others.
void apply_dwm_caption(void* window, bool dark, Rgb caption, Rgb text);

} // namespace zv::win32
