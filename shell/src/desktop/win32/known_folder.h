#pragma once
// The user's own folders as Windows names them (Downloads, the profile,
// application data), whatever the environment says.

#include "desktop/win32/win32.h"
#include <filesystem>
#include <optional>
#include <shlobj.h>

namespace zv::win32 {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

} // namespace zv::win32
