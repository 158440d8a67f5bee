#pragma once
// The core speaks UTF-8; Win32 speaks UTF-16. Invalid input is replaced, not
// refused, so a stray byte never hides a whole path or variable.

#include <string>
#include <string_view>

namespace zv::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

} // namespace zv::win32
