#pragma once
// The script injected into every top-level document of the main window,
// before the document's own scripts. On the engine's page it marks the page
// as running in the shell and sends links that leave the engine, or ask for
// a new window, to the default browser by way of the external-open sentinel.
// A non-empty `opener_key` goes into the sentinel's path, for a web view that
// cannot tell which frame asked for a navigation: only the top-level
// document, into which the script is injected, knows it.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/tuning.h"

namespace zv {

std::string link_script(std::uint16_t port = ENGINE_PORT, std::string_view opener_key = {});

} // namespace zv
