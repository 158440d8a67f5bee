/*
 * Hands closures to the UI thread through a message-only window: post_to_ui moves each to the heap
 * and posts its pointer as lParam, and queue_procedure, called from that thread's message loop,
 * runs and frees it.
 */
#include "desktop/win32/ui_thread.h"

#include <atomic>
#include <memory>

namespace zv::win32 {
namespace {

constexpr UINT RUN_WORK = WM_APP + 1;

// The toolkit's own state: the queue's window and the thread that owns it.
std::atomic<HWND> queue_window = nullptr;
std::atomic<DWORD> ui_thread_id = 0;

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_WORK) {
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

bool start_ui_thread_queue(HINSTANCE instance) {
  WNDCLASSW type{};
  type.lpfnWndProc = queue_procedure;
  type.hInstance = instance;
  type.lpszClassName = L"ZorvaneDesktopQueue";
  ::RegisterClassW(&type);
  // A window's messages go to the thread that created it, so this call decides where posted work
  // runs.
  HWND window = ::CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
  ui_thread_id = ::GetCurrentThreadId();
  queue_window = window;
  return window != nullptr;
}

void run_on_ui(std::function<void()> work) {
  if (::GetCurrentThreadId() == ui_thread_id) {
    work();
    return;
  }
  post_to_ui(std::move(work));
}

void post_to_ui(std::function<void()> work) {
  auto* posted = new std::function<void()>(std::move(work));
  // The closure belongs to the message only once posting succeeds; on failure, such as a full
  // queue, it is freed here without running.
  if (!::PostMessageW(queue_window, RUN_WORK, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
  }
}

} // namespace zv::win32
