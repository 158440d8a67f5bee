#pragma once
// The main window: a Win32 window holding the WebView2 web view. Every
// operation may be called from any thread; it is carried to the UI thread and
// never waited for. The committed address is kept in a copy of its own, so
// reading it never waits for the UI thread either.

#include "desktop/win32/win32.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "app/main_window.h"
#include "app/placement.h"
#include "app/toolkit.h"
#include "desktop/win32/web_view.h"

namespace zv::win32 {

class Win32Toolkit;

constexpr const wchar_t* MAIN_WINDOW_CLASS = L"ZorvaneDesktopMain";

class MainWindow final : public Window, public std::enable_shared_from_this<MainWindow> {
public:
  // Builds and shows the window (without its web view yet), with `icon` in
  // its title bar and on the taskbar; UI thread.
  static Result<std::shared_ptr<MainWindow>> create(HINSTANCE instance, Win32Toolkit& toolkit,
                                                    const std::optional<Placement>& remembered,
                                                    HICON icon);

  std::optional<Url> current_url() override;
  void navigate(const std::string& address) override;
  void show() override;
  void hide() override;
  void unminimise() override;
  void focus() override;
  void set_theme(Theme theme) override;
  void set_caption_colours(Rgb caption, Rgb text) override;
  void evaluate_script(const std::string& script) override;

  // UI thread only.
  void start_web_view(EnvironmentEntry entry, const std::wstring& data_folder,
                      std::chrono::milliseconds answer_limit, WebView::Ready ready);
  // Called when the session ends (logoff, shutdown) or the restart manager
  // closes the program, while Windows is told why it holds on.
  void on_session_end(std::function<void()> run) { session_end_ = std::move(run); }
  Placement placement() const;
  HWND handle() const { return window_; }

private:
  explicit MainWindow(Win32Toolkit& toolkit) : toolkit_(toolkit) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // What the window procedure does for the messages that take more than a
  // line or two.
  void keep_minimum_size(MINMAXINFO& limits) const;
  void take_dpi_size(const RECT& suggested);
  void resized();
  void placed(const WINDOWPOS& position);
  void moved();
  void show_to_ask();
  void ask_to_retry_stopped_page();
  void ask_to_reload_hung_page();
  void end_of_session();
  void remember_normal_rect();

  Win32Toolkit& toolkit_;
  HWND window_ = nullptr;
  std::unique_ptr<WebView> web_;
  std::function<void()> session_end_;
  std::atomic<Theme> theme_ = Theme::dark;
  Placement placement_;

  mutable std::mutex address_mutex_;
  std::optional<Url> address_;
};

} // namespace zv::win32
