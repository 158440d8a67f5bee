#pragma once
// The WebView2 web view inside the main window. The runtime is reached only
// through the loader's entry, which the composition root chooses (the real
// WebView2Loader.dll beside the program, or a test double). UI thread only.

#include "desktop/win32/win32.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "app/page_recovery.h"
#include "app/toolkit.h"
#include "desktop/win32/com.h"
#include "engine/shell.h"
#include "util/result.h"

namespace zv::win32 {

using EnvironmentEntry = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Runtime features the web view runs without: the out-of-process
// web and PDF UI and SmartScreen.
constexpr const wchar_t* BROWSER_ARGUMENTS =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// Posted to the main window when the page's process keeps ending; the window
// asks the user, after the runtime's event has returned, and may try again.
constexpr UINT PAGE_KEEPS_STOPPING = WM_APP + 4;

// Posted to the main window when the page has stayed unresponsive past the
// limit: the window asks the user whether to reload it, after the event.
constexpr UINT PAGE_NOT_RESPONDING = WM_APP + 6;

// Posted to the main window when the runtime's own browser process has ended:
// the web view ended with it, and is made afresh once the event has returned.
constexpr UINT WEB_VIEW_ENDED = WM_APP + 5;

// The loader from the program's own folder, never from the search path.
Result<EnvironmentEntry> load_environment_entry();

// The description of a failed runtime call, with the runtime's own words.
std::string hresult_text(HRESULT result);

class WebView {
public:
  struct Events {
    // The committed top-level address, whenever it changes.
    std::function<void(std::optional<Url>)> address_changed;
  };
  using Ready = std::function<void(Result<bool>)>;

  // `hang`: how long a page may stay unresponsive before the user is asked.
  WebView(HWND window, Toolkit& toolkit, ShellRef shell, Events events, PageHangTiming hang = {})
      : window_(window), toolkit_(toolkit), shell_(std::move(shell)), events_(std::move(events)) {
    recovery_.hang = hang;
  }
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts the runtime with the data folder; `ready` runs once, on the UI
  // thread, with success or the reason it failed (at once when the loader
  // refuses). The hooks and the page script are in place before the first
  // page loads.
  void start(EnvironmentEntry entry, const std::wstring& data_folder, Ready ready);

  // A new page, and another try for a page left because it kept stopping.
  void navigate(const std::string& address);
  void evaluate(const std::string& script);
  void fit(HWND window);
  // The window moved on the screen: the runtime places the page's pop-ups
  // (a select's list, tooltips) by it.
  void parent_moved();
  void focus();
  // The page is loaded again, and its process's next ends are reloaded too.
  void try_again();
  // The user's answer about a page that stays unresponsive: reload it, or
  // wait and be asked again later.
  void answer_unresponsive(bool reload);
  // After the browser process has ended: a new runtime and web view, on the
  // page that was shown, unless that keeps happening. Nothing while one is
  // being made.
  void restart();

private:
  HRESULT environment_created(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller);
  void script_added(HRESULT result);
  void finish(Result<bool> outcome);

  HWND window_;
  Toolkit& toolkit_;
  ShellRef shell_;
  Events events_;
  Ready ready_;
  EnvironmentEntry entry_ = nullptr;
  std::wstring data_folder_;
  // The top-level address shown, for a web view made again.
  std::wstring shown_;
  // The browser process has ended and the web view with it.
  bool ended_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  PageRecovery recovery_;
};

} // namespace zv::win32
