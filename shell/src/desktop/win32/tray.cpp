/*
 * Keeps the program's icon in the notification area and turns mouse messages and menu choices into
 * calls to the core. A hidden window receives the icon's callbacks, the menu's commands, DPI
 * changes and the notice of a new taskbar; its procedure finds the Tray through the window's user
 * data. Tray::create makes the menu, the window, the image and the icon in that order, and when a
 * step fails the destructor frees what was made so far.
 */
#include "desktop/win32/tray.h"

#include <cwchar>

#include "app/tray.h"
#include "platform/file.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

constexpr UINT ICON_ID = 1;
constexpr int FALLBACK_SMALL_ICON = 16;

// The notification area shows small icons: the program's own at that size
// for the DPI, not a large one squeezed down.
int small_icon_size(int metric, UINT dpi) {
  // At 96 DPI the small icon is 16 pixels, at 144 DPI 24. A failed call gives 0, which LoadImageW
  // would take as the resource's own size, hence the fallback.
  const int size = ::GetSystemMetricsForDpi(metric, dpi);
  return size < 1 ? FALLBACK_SMALL_ICON : size;
}

// The window and the identifier together name the icon, so adding, changing and deleting all start
// from here.
NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = ICON_ID;
  return data;
}

// Call it straight after the call that failed: another Windows call may overwrite the error code.
Error last_error(const char* what) {
  return Error{std::string(what) + ": " + os_error_text(static_cast<int>(::GetLastError()))};
}

} // namespace

Result<std::unique_ptr<Tray>> Tray::create(HINSTANCE instance, Toolkit& toolkit, LPCWSTR icon) {
  std::unique_ptr<Tray> tray(new Tray(toolkit));
  tray->instance_ = instance;
  tray->icon_ = icon;
  tray->menu_ = ::CreatePopupMenu();
  if (tray->menu_ == nullptr) {
    return last_error("the tray menu could not be created");
  }
  for (std::size_t place = 0; place < TRAY_MENU.size(); ++place) {
    const TrayItem& item = TRAY_MENU[place];
    // A command is the item's place in TRAY_MENU, separators counted: the item at place 2 gets
    // TRAY_FIRST_COMMAND + 2, and handle subtracts the base to find it again.
    const BOOL added = item.id.empty()
                           ? ::AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr)
                           : ::AppendMenuW(tray->menu_, MF_STRING | MF_ENABLED,
                                           TRAY_FIRST_COMMAND + place, to_wide(item.text).c_str());
    if (!added) {
      return last_error("a tray menu item could not be created");
    }
  }

  WNDCLASSW type{};
  type.lpfnWndProc = procedure;
  type.hInstance = instance;
  type.lpszClassName = TRAY_WINDOW_CLASS;
  ::RegisterClassW(&type);
  // A plain hidden window, not a message-only one: only top-level windows
  // hear that the taskbar was created again.
  tray->window_ = ::CreateWindowExW(0, TRAY_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, tray.get());
  if (tray->window_ == nullptr) {
    return last_error("the tray icon's window could not be created");
  }
  // The number is assigned at run time, so handle compares it with an if and not a case label.
  tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  const UINT dpi = ::GetDpiForWindow(tray->window_);
  tray->load_image(dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
  if (!tray->add_icon()) {
    return last_error("the tray icon could not be created");
  }
  return tray;
}

Tray::~Tray() {
  if (window_ != nullptr) {
    // The icon goes first, since its deletion names the window.
    NOTIFYICONDATAW data = icon_data(window_);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    ::DestroyWindow(window_);
  }
  if (menu_ != nullptr) {
    ::DestroyMenu(menu_);
  }
  if (image_ != nullptr) {
    ::DestroyIcon(image_);
  }
}

void Tray::load_image(UINT dpi) {
  if (icon_ == nullptr) {
    return;
  }
  // Loaded without LR_SHARED, so the image belongs to this object, which must destroy it.
  auto* image = static_cast<HICON>(
      ::LoadImageW(instance_, icon_, IMAGE_ICON, small_icon_size(SM_CXSMICON, dpi),
                   small_icon_size(SM_CYSMICON, dpi), LR_DEFAULTCOLOR));
  if (image == nullptr) {
    return; // the image already shown stays
  }
  if (image_ != nullptr) {
    ::DestroyIcon(image_);
  }
  image_ = image;
}

bool Tray::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_);
  // Without an image the icon is still added, with its tooltip and callback.
  data.uFlags = NIF_MESSAGE | NIF_TIP | (image_ != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = TRAY_CALLBACK;
  data.hIcon = image_;
  const std::wstring tip = to_wide(TRAY_TOOLTIP);
  // The structure starts zeroed and the last character is left alone, so a tip that is too long is
  // cut and still terminated.
  std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

LRESULT CALLBACK Tray::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // This message arrives before CreateWindowExW returns, so window_ is set here for the messages
  // that handle receives during creation.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Tray*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Messages that come before the pointer is stored get the default treatment.
  auto* self = reinterpret_cast<Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  return self != nullptr ? self->handle(message, wparam, lparam)
                         : ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // The zero check matters if registration failed: WM_NULL is 0 too, and open_menu posts it.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    add_icon();
    return 0;
  }
  if (message == WM_DPICHANGED) {
    // The notification area shows the image it was given, drawn for the old
    // DPI: it gets one drawn for the new.
    load_image(LOWORD(wparam) != 0 ? LOWORD(wparam) : USER_DEFAULT_SCREEN_DPI);
    NOTIFYICONDATAW data = icon_data(window_);
    data.uFlags = image_ != nullptr ? NIF_ICON : 0;
    data.hIcon = image_;
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
    return 0;
  }
  if (message == TRAY_CALLBACK) {
    // The icon's callback carries the mouse message in lparam.
    switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN:
      on_tray_click(toolkit_, MouseButton::left, ButtonState::pressed);
      break;
    case WM_LBUTTONUP:
      on_tray_click(toolkit_, MouseButton::left, ButtonState::released);
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      on_tray_click(toolkit_, MouseButton::middle,
                    LOWORD(lparam) == WM_MBUTTONUP ? ButtonState::released : ButtonState::pressed);
      break;
    case WM_RBUTTONUP:
      on_tray_click(toolkit_, MouseButton::right, ButtonState::released);
      open_menu();
      break;
    default:
      break;
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const UINT command = LOWORD(wparam);
    // Checked on both sides because the difference is used as an index into TRAY_MENU.
    if (command >= TRAY_FIRST_COMMAND && command < TRAY_FIRST_COMMAND + TRAY_MENU.size()) {
      on_tray_menu(toolkit_, TRAY_MENU[command - TRAY_FIRST_COMMAND].id);
    }
    return 0;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

// TrackPopupMenu returns once the menu has closed, and the choice reaches handle as WM_COMMAND.
// The empty message posted afterwards is the customary way to make a notification-area menu close
// properly.
void Tray::open_menu() {
  POINT at{};
  ::GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  ::SetForegroundWindow(window_);
  ::TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
}

} // namespace zv::win32
