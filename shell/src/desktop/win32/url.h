#pragma once
// Addresses as WebView2 reports them (already serialised by its URL parser),
// split into the core's form: scheme and host in lower case, a scheme's
// default port counted as no port.

#include <optional>
#include <string_view>

#include "app/address.h"

namespace zv::win32 {

// nullopt for an empty address or one without a scheme.
std::optional<Url> parse_url(std::string_view address);

} // namespace zv::win32
