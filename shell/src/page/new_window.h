#pragma once
// A page's request for a new window (a link with a target, a script's
// window.open that reaches the web view). No window ever opens. The address
// goes where a top-level navigation would send it, but only when the user
// asked for it: a script alone, a frame's least of all, must not start the
// browser or the mail program, let alone again and again. UI thread.

#include <cstdint>
#include <optional>

#include "app/toolkit.h"

namespace zv {

// `address` as the toolkit's parser read it; none goes nowhere. The
// sentinels are the top-level document's to navigate to, never a new
// window's: from a frame they would colour the title bar or open its choice.
void request_new_window(Toolkit& app, const std::optional<Url>& address, bool by_user,
                        std::uint16_t port);

} // namespace zv
