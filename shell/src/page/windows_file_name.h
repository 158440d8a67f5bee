#pragma once
// File names that Windows can hold. A download's name comes from the page or
// the server, so it may name a device, carry a separator or end in a dot that
// Windows would silently drop; none of that reaches the file system.

#include <string>
#include <string_view>

namespace zv {

// Characters Windows refuses (< > : " / \ | ? * and controls) become '_',
// trailing dots and spaces go, and a device name (CON, NUL, COM1, LPT1 …,
// with any extension) gains a leading '_'. Nothing usable left: "download".
std::string windows_file_name(std::string_view name);

} // namespace zv
