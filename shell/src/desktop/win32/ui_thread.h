#pragma once
// Carries work to the UI thread's message loop without waiting for it. On the
// UI thread itself `run_on_ui` runs the work at once, `post_to_ui` still
// queues it: for work that must not run inside a runtime's event handler
// (modal UI, a nested message loop). Work posted after the loop has ended is
// dropped with its message.

#include "desktop/win32/win32.h"
#include <functional>

namespace zv::win32 {

// Call once, on the UI thread, before any other thread posts work.
bool start_ui_thread_queue(HINSTANCE instance);
void run_on_ui(std::function<void()> work);
void post_to_ui(std::function<void()> work);

} // namespace zv::win32
