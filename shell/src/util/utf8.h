#pragma once
// Small UTF-8 helpers for texts that come from outside (logs, replies).

#include <string_view>

namespace zv {

// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when every character is Unicode white space (or the text is empty).
// Expects valid UTF-8.
bool is_blank_utf8(std::string_view text);

} // namespace zv
