#pragma once
// The notification-area icon and its menu. Clicks and choices reach the core
// on the UI thread; the icon is put back when the taskbar restarts, drawn
// afresh at the small-icon size when the screen's DPI changes, and taken away
// when the tray object goes.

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
  // `icon`: the icon resource of `instance` the tray shows, or null for an
  // icon without an image.
  static Result<std::unique_ptr<Tray>> create(HINSTANCE instance, Toolkit& toolkit, LPCWSTR icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  HMENU menu() const { return menu_; }
  HWND window() const { return window_; }
  // The image handed to the notification area (null without one).
  HICON image() const { return image_; }

private:
  Tray(Toolkit& toolkit) : toolkit_(toolkit) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool add_icon();
  void load_image(UINT dpi);
  void open_menu();

  Toolkit& toolkit_;
  HINSTANCE instance_ = nullptr;
  LPCWSTR icon_ = nullptr;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON image_ = nullptr;
  UINT taskbar_created_ = 0;
};

} // namespace zv::win32
