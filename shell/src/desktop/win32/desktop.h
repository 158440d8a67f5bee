#pragma once
// The program on Windows: one instance, the main window with its web view,
// the tray, the workers, and the engine stop at exit or when the session
// ends. Returns only by ending the process.

#include "desktop/win32/win32.h"
#include <chrono>
#include <functional>

#include "desktop/win32/web_view.h"

namespace zv::win32 {

// Where the runtime is reached: the real loader, or a test double.
using EntryLoader = std::function<Result<EnvironmentEntry>()>;

// `runtime_answer_limit`: how long the runtime may take to make the web view.
[[noreturn]] void
run_desktop(HINSTANCE instance, const EntryLoader& load_entry,
            std::chrono::milliseconds runtime_answer_limit = RUNTIME_ANSWER_LIMIT);

} // namespace zv::win32
