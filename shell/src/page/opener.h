#pragma once
// What the system opener may be handed, whoever asks (a link, a page
// command, the tray): web and mail addresses only, never a program, a file,
// a share or another application's scheme. Each front end's opener asks
// before it hands anything on. Pure, any thread.

#include <optional>

#include "app/toolkit.h"

namespace zv {

// The address as the toolkit's parser read it; none (unparsable) is refused.
bool opener_takes(const std::optional<Url>& address);

} // namespace zv
