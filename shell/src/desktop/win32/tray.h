#pragma once
// The notification-area icon and its menu. Clicks and choices reach the core
// on the UI thread; the icon is put back when the taskbar restarts and taken
// away when the tray object goes.

#include "desktop/win32/win32.h"
#include <memory>

#include "app/toolkit.h"
#include "util/result.h"

namespace zv::win32 {

constexpr const wchar_t* TRAY_WINDOW_CLASS = L"ZorvaneDesktopTray";
// The message the icon's pointer events arrive with (lParam: the mouse
// message), and the menu's command ids: TRAY_FIRST_COMMAND + the item's place.
constexpr UINT TRAY_CALLBACK = WM_APP + 2;
constexpr UINT TRAY_FIRST_COMMAND = 100;

class Tray {
public:
  static Result<std::unique_ptr<Tray>> create(HINSTANCE instance, Toolkit& toolkit, HICON image);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  HMENU menu() const { return menu_; }

private:
  Tray(Toolkit& toolkit) : toolkit_(toolkit) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool add_icon();
  void open_menu();

  Toolkit& toolkit_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON image_ = nullptr;
  UINT taskbar_created_ = 0;
};

} // namespace zv::win32
