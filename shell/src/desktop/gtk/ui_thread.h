#pragma once
// Carries work to the GTK main thread without waiting for it. On the main
// thread itself the work runs at once.

#include <functional>

namespace zv::gtk {

void run_on_ui(std::function<void()> work);

} // namespace zv::gtk
