#pragma once
// Texts handed to page scripts travel as JSON string literals, quotes included.

#include <string>
#include <string_view>

namespace zv {

// Quotation mark, backslash and control characters escaped; every other
// character copied as UTF-8. Invalid UTF-8 becomes U+FFFD instead of failing.
std::string json_string_literal(std::string_view text);

} // namespace zv
