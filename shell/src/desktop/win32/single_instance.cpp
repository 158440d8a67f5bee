#include "desktop/win32/single_instance.h"

#include "identity/product.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

constexpr DWORD HAND_OVER_LIMIT_MS = 1000; // for the first instance to appear
constexpr DWORD HAND_OVER_POLL_MS = 50;

// The toolkit's own state: what the instance window calls on activation.
std::function<void()>* activation = nullptr;

LRESULT CALLBACK instance_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == ACTIVATE_INSTANCE) {
    if (activation != nullptr && *activation) {
      (*activation)();
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void hand_over(const std::wstring& id) {
  const DWORD deadline = ::GetTickCount() + HAND_OVER_LIMIT_MS;
  do {
    if (HWND first = ::FindWindowW(INSTANCE_WINDOW_CLASS, id.c_str())) {
      DWORD process = 0;
      ::GetWindowThreadProcessId(first, &process);
      // The first instance may take the foreground: this launch is the
      // user's own action.
      ::AllowSetForegroundWindow(process);
      // Posted, not sent: this launch has nothing to wait for, and a first
      // instance that is busy takes the request when it gets to it.
      ::PostMessageW(first, ACTIVATE_INSTANCE, 0, 0);
      return;
    }
    ::Sleep(HAND_OVER_POLL_MS);
  } while (static_cast<LONG>(deadline - ::GetTickCount()) > 0);
}

} // namespace

Instance claim_instance(HINSTANCE instance, std::function<void()> activate) {
  const std::wstring id = to_wide(APPLICATION_ID);
  const std::wstring name = L"Local\\" + id;
  // Held until the process ends; Windows releases it then.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD created = ::GetLastError();
  // Refused access, the name is held by a first instance running with other
  // rights (started as administrator): still a second launch.
  if ((mutex != nullptr && created == ERROR_ALREADY_EXISTS) ||
      (mutex == nullptr && created == ERROR_ACCESS_DENIED)) {
    if (mutex != nullptr) {
      ::CloseHandle(mutex);
    }
    hand_over(id);
    return Instance::handed_over;
  }
  activation = new std::function<void()>(std::move(activate));
  WNDCLASSW type{};
  type.lpfnWndProc = instance_procedure;
  type.hInstance = instance;
  type.lpszClassName = INSTANCE_WINDOW_CLASS;
  ::RegisterClassW(&type);
  // A hidden top-level window rather than a message-only one: wine's window
  // search does not reach message-only windows.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, INSTANCE_WINDOW_CLASS, id.c_str(), WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, instance, nullptr);
  // A later launch with fewer rights than this one may still ask.
  ::ChangeWindowMessageFilterEx(window, ACTIVATE_INSTANCE, MSGFLT_ALLOW, nullptr);
  return Instance::first;
}

} // namespace zv::win32
