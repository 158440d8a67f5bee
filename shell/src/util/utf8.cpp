/*
 * Checks and converts UTF-8 text. `decode` does the strict work on one character, and both checks
 * walk the text by the length it returns, stopping at the first sequence it rejects.
 */
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zv {
namespace {

// Decodes one character at `at`; returns its length, 0 when the sequence is invalid.
std::size_t decode(std::string_view s, std::size_t at, char32_t& out) {
  // Expects `at` to lie inside the text. The unsigned cast matters because a plain char may be
  // negative from 0x80 up.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, out = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this keeps the loop below from
  // reading past it.
  if (at + length > s.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
    // sign.
    out = (out << 6) | (byte(at + i) & 0x3F);
  }
  const bool surrogate = out >= 0xD800 && out <= 0xDFFF;
  // `minimum` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (out < minimum || out > 0x10FFFF || surrogate) {
    return 0;
  }
  return length;
}

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  static constexpr std::array<char32_t, 9> singles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                      0x2029, 0x202F, 0x205F, 0x3000};
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) {
    return true;
  }
  return std::find(singles.begin(), singles.end(), c) != singles.end();
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t c = 0;
    const std::size_t length = decode(bytes, at, c);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

bool is_blank_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = decode(text, at, c);
    if (length == 0 || !is_white_space(c)) {
      return false;
    }
    at += length;
  }
  return true;
}

std::filesystem::path utf8_path(std::string_view text) {
  // The char8_t string type is what tells the path that the bytes are UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace zv
