#pragma once
// Addresses from the web view, parsed with GLib's GUri into the core's form.

#include <optional>

#include "app/address.h"

namespace zv::gtk {

// nullopt for an empty or unparsable address.
std::optional<Url> parse_url(const char* address);

// Same scheme, host and port; an address without a host (about:, data:)
// is of no origin.
bool same_origin(const Url& a, const Url& b);

} // namespace zv::gtk
