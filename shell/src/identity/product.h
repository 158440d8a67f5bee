#pragma once
// Who the program says it is. Settled at build time.

#include <cstdint>
#include <string_view>

#include "identity/version.h"

namespace zv {

constexpr std::string_view PRODUCT_NAME = "Zorvane Desktop";
constexpr std::string_view PRODUCT_VERSION = ZV_VERSION;
constexpr std::string_view APPLICATION_ID = "com.merrowdale.zorvane.desktop";
constexpr std::string_view PACKAGE_NAME = "zorvane-desktop";
constexpr std::string_view PRODUCT_DESCRIPTION =
    "Zorvane Desktop \u2014 a lightweight native window for Zorvane Workspace";
constexpr std::string_view HOSTED_APP_NAME = "Zorvane Workspace";
// The loopback port the engine serves on.
constexpr std::uint16_t ENGINE_PORT = 4395;

} // namespace zv
