/*
 * Turns the title bar's dark flag and two colours into numbered window attributes, then sets them
 * one after another in array order.
 */
#include "desktop/win32/dwm_caption.h"

#include "desktop/win32/win32.h"
#include <dwmapi.h>

namespace zv::win32 {
namespace {

constexpr std::uint32_t USE_IMMERSIVE_DARK_MODE = 20;
constexpr std::uint32_t CAPTION_COLOR = 35;
constexpr std::uint32_t TEXT_COLOR = 36;

// COLORREF keeps red in the lowest byte, so the bytes run opposite to the usual hex notation: red
// 0x07, green 0x0A, blue 0x14 gives 0x00140A07.
std::uint32_t colorref(Rgb colour) {
  return static_cast<std::uint32_t>(colour.red) | static_cast<std::uint32_t>(colour.green) << 8 |
         static_cast<std::uint32_t>(colour.blue) << 16;
}

} // namespace

std::array<DwmAttributeValue, 3> dwm_caption_values(bool dark, Rgb caption, Rgb text) {
  return {{{USE_IMMERSIVE_DARK_MODE, dark ? 1U : 0U},
           {CAPTION_COLOR, colorref(caption)},
           {TEXT_COLOR, colorref(text)}}};
}

void apply_dwm_caption(void* window, bool dark, Rgb caption, Rgb text) {
  for (const auto& [attribute, value] : dwm_caption_values(dark, caption, text)) {
    const DWORD data = value;
    ::DwmSetWindowAttribute(static_cast<HWND>(window), attribute, &data, sizeof data);
  }
}

} // namespace zv::win32
