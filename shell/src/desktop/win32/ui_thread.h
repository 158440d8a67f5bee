#pragma once
// Carries work to the UI thread's message loop without waiting for it. On the
// UI thread itself the work runs at once. Work posted after the loop has
// ended is dropped with its message.

#include "desktop/win32/win32.h"
#include <functional>

namespace zv::win32 {

// Call once, on the UI thread, before any other thread posts work.
bool start_ui_thread_queue(HINSTANCE instance);
void run_on_ui(std::function<void()> work);

} // namespace zv::win32
