#pragma once
// Small UTF-8 helpers for texts that come from outside (logs, replies).

#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when every character is Unicode white space (or the text is empty).
// Expects valid UTF-8.
bool is_blank_utf8(std::string_view text);

// Paths from and to UTF-8 text on every platform (a plain std::string is read
// in the ANSI code page on Windows).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

} // namespace zv
