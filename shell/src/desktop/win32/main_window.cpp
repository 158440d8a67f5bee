/*
 * Creates the Win32 window, turns its messages into calls on the web view inside it, and carries
 * requests from other threads to the UI thread. The window procedure finds its MainWindow through
 * a pointer kept in the window's user data. web_ is empty until start_web_view, so code that needs
 * the page tests it first. Moves and resizes keep placement_ current, ready to be read when the
 * program ends. The address, under address_mutex_, and the atomic theme are shared between
 * threads.
 */
#include "desktop/win32/main_window.h"

#include <vector>

#include "desktop/win32/dwm_caption.h"
#include "desktop/win32/page_process.h"
#include "desktop/win32/toolkit.h"
#include "desktop/win32/ui_thread.h"
#include "engine/session.h"
#include "identity/product.h"
#include "platform/file.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD EXTENDED_STYLE = 0;

// The outer size of a window whose inner size is width × height logical
// pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  // Logical pixels are scaled from 96 dpi: a width of 800 at 144 dpi becomes 1200. The frame and
  // title bar are then added around that area.
  RECT area{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&area, STYLE, FALSE, EXTENDED_STYLE, dpi);
  // The adjusted rectangle starts left of and above zero, so right and bottom alone would be too
  // small.
  return {area.right - area.left, area.bottom - area.top};
}

// Full monitor areas in virtual-screen coordinates, which may be negative. The enumeration
// finishes before the call returns, so the callback can fill a local vector through its address.
std::vector<Rect> monitor_areas() {
  std::vector<Rect> areas;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT area, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<Rect>*>(list)->push_back(
            {area->left, area->top, area->right - area->left, area->bottom - area->top});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

UINT system_dpi() {
  const UINT dpi = ::GetDpiForSystem();
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

} // namespace

Result<std::shared_ptr<MainWindow>> MainWindow::create(HINSTANCE instance, Win32Toolkit& toolkit,
                                                       const std::optional<Placement>& remembered,
                                                       HICON icon) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = ::CreateSolidBrush(RGB(0x07, 0x0A, 0x14));
  type.lpszClassName = MAIN_WINDOW_CLASS;
  // The program's own icon (the default window icon) in the title bar and
  // on the taskbar.
  type.hIcon = icon;
  ::RegisterClassExW(&type);

  // The constructor is private, out of reach of make_shared. A shared_ptr must own the object
  // before shared_from_this can work.
  std::shared_ptr<MainWindow> window(new MainWindow(toolkit));
  const UINT dpi = system_dpi();
  const SIZE size = outer_size(INNER_WIDTH, INNER_HEIGHT, dpi);
  const SIZE minimum = outer_size(MIN_INNER_WIDTH, MIN_INNER_HEIGHT, dpi);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centred in the work area, which leaves out the taskbar: 1300 wide in a work area from 0 to
  // 1920 gives x = 310.
  Rect wanted{work.left + (work.right - work.left - size.cx) / 2,
              work.top + (work.bottom - work.top - size.cy) / 2, size.cx, size.cy};
  if (remembered) {
    wanted.width = std::max(remembered->width, static_cast<int>(minimum.cx));
    wanted.height = std::max(remembered->height, static_cast<int>(minimum.cy));
    // The zeros only fill the rectangle; the next test rejects a placement that lacks either
    // coordinate.
    const Rect there{remembered->x.value_or(0), remembered->y.value_or(0), wanted.width,
                     wanted.height};
    if (remembered->x && remembered->y && reachable_on_monitors(there, monitor_areas())) {
      wanted.x = there.x;
      wanted.y = there.y;
    } else {
      // The place is unknown or off the present monitors, but the remembered size still holds, so
      // that size is centred.
      wanted.x = work.left + (work.right - work.left - wanted.width) / 2;
      wanted.y = work.top + (work.bottom - work.top - wanted.height) / 2;
    }
  }
  // Stored before the window is shown: if it opens maximised, remember_normal_rect records no
  // rectangle, and this one remains as the size to return to.
  window->placement_ = {wanted.width, wanted.height, wanted.x, wanted.y, false, false, true};

  const std::wstring title = to_wide(HOSTED_APP_NAME);
  HWND handle =
      ::CreateWindowExW(EXTENDED_STYLE, MAIN_WINDOW_CLASS, title.c_str(), STYLE, wanted.x, wanted.y,
                        wanted.width, wanted.height, nullptr, nullptr, instance, window.get());
  if (handle == nullptr) {
    return Error{"the main window could not be created: " +
                 os_error_text(static_cast<int>(::GetLastError()))};
  }
  ::ShowWindow(handle, remembered && remembered->maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  ::UpdateWindow(handle);
  return window;
}

// Messages that arrive before WM_NCCREATE, such as the first WM_GETMINMAXINFO, find no pointer and
// get the default handling. window_ is set here because handle needs it while CreateWindowExW is
// still running.
LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  return self != nullptr ? self->handle(message, wparam, lparam)
                         : ::DefWindowProcW(window, message, wparam, lparam);
}

// Cases that return have answered the message; those that break also let Windows do its default
// work.
LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
  case WM_CLOSE:
    // Closing only hides: the engine and the tray icon stay.
    ::ShowWindow(window_, SW_HIDE);
    return 0;
  case WM_GETMINMAXINFO:
    keep_minimum_size(*reinterpret_cast<MINMAXINFO*>(lparam));
    return 0;
  case WM_DPICHANGED:
    take_dpi_size(*reinterpret_cast<const RECT*>(lparam));
    return 0;
  case WM_SIZE:
    resized();
    break;
  case WM_WINDOWPOSCHANGED:
    // This must go on to DefWindowProcW, which sends WM_SIZE and WM_MOVE from it; without that,
    // resized and moved would not run.
    placed(*reinterpret_cast<const WINDOWPOS*>(lparam));
    break;
  case WM_MOVE:
    moved();
    break;
  case WM_SETFOCUS:
    if (web_) {
      web_->focus();
    }
    break;
  case PAGE_KEEPS_STOPPING:
    ask_to_retry_stopped_page();
    return 0;
  case PAGE_NOT_RESPONDING:
    ask_to_reload_hung_page();
    return 0;
  case WEB_VIEW_ENDED:
    if (web_) {
      web_->restart();
    }
    return 0;
  case WM_QUERYENDSESSION:
    // Only agrees to the end of the session. Another program may still refuse it, so the stopping
    // waits for WM_ENDSESSION with a true wparam.
    return TRUE;
  case WM_ENDSESSION:
    if (wparam != FALSE) {
      end_of_session();
    }
    return 0;
  default:
    break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

// Computed anew for each request from the window's present DPI, so the limit follows the window to
// a monitor with another scale.
void MainWindow::keep_minimum_size(MINMAXINFO& limits) const {
  const UINT dpi = ::GetDpiForWindow(window_);
  const SIZE minimum = outer_size(MIN_INNER_WIDTH, MIN_INNER_HEIGHT, dpi != 0 ? dpi : system_dpi());
  limits.ptMinTrackSize = {minimum.cx, minimum.cy};
}

void MainWindow::take_dpi_size(const RECT& suggested) {
  ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::resized() {
  // Minimising and restoring come here; the page is neither resized to
  // nothing nor drawn while nobody can see it.
  if (web_) {
    web_->fit(window_);
    web_->window_state_changed();
  }
  remember_normal_rect();
}

void MainWindow::placed(const WINDOWPOS& position) {
  // Hidden to the tray, or shown again.
  if (web_ && (position.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0) {
    web_->window_state_changed();
  }
}

void MainWindow::moved() {
  if (web_) {
    web_->parent_moved();
  }
  remember_normal_rect();
}

void MainWindow::show_to_ask() {
  // The question comes with its window, even from the tray: a box whose
  // owner stays hidden or minimised would leave the window disabled.
  ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
}

// The box runs a message loop of its own, so handle can be entered again while the question is
// open. Any answer but Retry leaves the page stopped.
void MainWindow::ask_to_retry_stopped_page() {
  show_to_ask();
  if (::MessageBoxW(window_, to_wide(PAGE_STOPPED_TEXT).c_str(), to_wide(PRODUCT_NAME).c_str(),
                    MB_RETRYCANCEL | MB_ICONWARNING | MB_SETFOREGROUND) == IDRETRY &&
      web_) {
    web_->try_again();
  }
}

void MainWindow::ask_to_reload_hung_page() {
  show_to_ask();
  if (web_) {
    // No is the default button, so a stray Enter does not reload the page. Both answers are passed
    // on, not just Yes.
    const int answer =
        ::MessageBoxW(window_, to_wide(PAGE_HUNG_TEXT).c_str(), to_wide(PRODUCT_NAME).c_str(),
                      MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING | MB_SETFOREGROUND);
    web_->answer_unresponsive(answer == IDYES);
  }
}

void MainWindow::end_of_session() {
  // At logoff or shutdown, or when an installer's restart manager closes
  // this program alone (ENDSESSION_CLOSEAPP). Windows allows a few seconds
  // after this message; the reason tells the user what holds it up.
  if (!session_end_) {
    return;
  }
  const BOOL told = ::ShutdownBlockReasonCreate(window_, to_wide(SESSION_END_REASON).c_str());
  // The callback is taken out before it runs, so a second WM_ENDSESSION, even one arriving
  // meanwhile, finds it empty and returns above.
  std::exchange(session_end_, nullptr)();
  if (told) {
    ::ShutdownBlockReasonDestroy(window_);
  }
}

void MainWindow::remember_normal_rect() {
  // A minimised window is not zoomed, yet comes back maximised when it was.
  if (::IsIconic(window_)) {
    return;
  }
  // The flag changes even when the rectangle does not: a window 1280 wide that is maximised keeps
  // width 1280 with maximized true, so both can be restored.
  placement_.maximized = ::IsZoomed(window_) != FALSE;
  RECT area{};
  if (placement_.maximized || !::GetWindowRect(window_, &area)) {
    return;
  }
  placement_.x = area.left;
  placement_.y = area.top;
  placement_.width = area.right - area.left;
  placement_.height = area.bottom - area.top;
}

void MainWindow::start_web_view(EnvironmentEntry entry, const std::wstring& data_folder,
                                std::chrono::milliseconds answer_limit, WebView::Ready ready) {
  WebView::Events events;
  // Runs when the web view reports a new address; the lock keeps current_url on another thread
  // from reading a half-written value.
  events.address_changed = [this](std::optional<Url> address) {
    std::lock_guard lock(address_mutex_);
    address_ = std::move(address);
  };
  web_ = std::make_unique<WebView>(window_, toolkit_, toolkit_.shell(), std::move(events),
                                   PageHangTiming{}, answer_limit);
  // web_ is already set here, so window messages handled during the start reach the new view.
  web_->start(entry, data_folder, std::move(ready));
}

Placement MainWindow::placement() const {
  return placement_;
}

std::optional<Url> MainWindow::current_url() {
  std::lock_guard lock(address_mutex_);
  return address_;
}

// The address is copied and self keeps the object alive, since the work may run after the caller
// has returned. Before start_web_view the address is dropped, not queued.
void MainWindow::navigate(const std::string& address) {
  run_on_ui([self = shared_from_this(), address] {
    if (self->web_) {
      self->web_->navigate(address);
    }
  });
}

// SW_SHOW leaves a minimised window minimised; unminimise is the separate step for that.
void MainWindow::show() {
  run_on_ui([self = shared_from_this()] { ::ShowWindow(self->window_, SW_SHOW); });
}

void MainWindow::hide() {
  run_on_ui([self = shared_from_this()] { ::ShowWindow(self->window_, SW_HIDE); });
}

void MainWindow::unminimise() {
  run_on_ui([self = shared_from_this()] {
    if (::IsIconic(self->window_)) {
      ::ShowWindow(self->window_, SW_RESTORE);
    }
  });
}

// SetFocus brings WM_SETFOCUS to handle, which passes the keyboard focus on to the page.
void MainWindow::focus() {
  run_on_ui([self = shared_from_this()] {
    ::SetForegroundWindow(self->window_);
    ::SetFocus(self->window_);
  });
}

// Only stores the theme; the title bar takes it at the next set_caption_colours, so the theme must
// be set first.
void MainWindow::set_theme(Theme theme) {
  theme_ = theme;
}

void MainWindow::set_caption_colours(Rgb caption, Rgb text) {
  // Read on the calling thread, so a theme set later, before the UI thread gets to this work, does
  // not mix with these colours.
  const bool dark = theme_ == Theme::dark;
  run_on_ui([self = shared_from_this(), dark, caption, text] {
    apply_dwm_caption(self->window_, dark, caption, text);
  });
}

// Like navigate, this drops its work when there is no web view yet, and the caller gets neither a
// result nor an error.
void MainWindow::evaluate_script(const std::string& script) {
  run_on_ui([self = shared_from_this(), script] {
    if (self->web_) {
      self->web_->evaluate(script);
    }
  });
}

} // namespace zv::win32
