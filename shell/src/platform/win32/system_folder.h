#pragma once
// Programs of Windows itself are taken from the system folder by full path,
// never through the search path or the current folder.

#include <filesystem>
#include <string_view>

namespace zv::win32 {

std::filesystem::path system_program(std::wstring_view name);

} // namespace zv::win32
