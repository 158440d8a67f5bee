#pragma once
// The WebView2 web view inside the main window. The runtime is reached only
// through the loader's entry, which the composition root chooses (the real
// WebView2Loader.dll beside the program, or a test double). UI thread only.

#include "desktop/win32/win32.h"
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "app/page_recovery.h"
#include "app/toolkit.h"
#include "desktop/win32/com.h"
#include "desktop/win32/page_process.h"
#include "desktop/win32/runtime_download.h"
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

// How long the runtime may take to make the environment, the web view and
// its page script before the setup gives up. A healthy runtime answers within
// a few seconds even on a slow machine's first start (it makes its data
// folder then); one that has not answered after 30 s is broken (a runtime
// update left half done) and never will, and a window left dark that long
// with no word looks hung.
constexpr std::chrono::milliseconds RUNTIME_ANSWER_LIMIT{30'000};

// Where Microsoft offers the runtime; the installer names the same address.
constexpr const char* RUNTIME_DOWNLOAD = ZV_RUNTIME_DOWNLOAD;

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

  // `hang`: how long a page may stay unresponsive before the user is asked;
  // `answer_limit`: how long the runtime may take to make the web view.
  WebView(HWND window, Toolkit& toolkit, ShellRef shell, Events events, PageHangTiming hang = {},
          std::chrono::milliseconds answer_limit = RUNTIME_ANSWER_LIMIT)
      : window_(window), toolkit_(toolkit), shell_(std::move(shell)), events_(std::move(events)),
        answer_limit_(answer_limit) {
    recovery_.hang = hang;
  }
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts the runtime with the data folder; `ready` runs once, on the UI
  // thread, with success or the reason it failed (at once when the loader
  // refuses, after the answer limit when the runtime never answers). The
  // hooks and the page script are in place before the first page loads.
  void start(EnvironmentEntry entry, const std::wstring& data_folder, Ready ready);

  // A new page, and another try for a page left because it kept stopping.
  void navigate(const std::string& address);
  void evaluate(const std::string& script);
  // The page's bounds follow the window's inner area, except while it is
  // minimised (an empty area then).
  void fit(HWND window);
  // The window was shown, hidden, minimised or restored: a page nobody can
  // see is told so, and the runtime throttles it.
  void window_state_changed();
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
  // The address shown follows the view's committed one.
  void follow_address();
  void script_added(HRESULT result);
  void finish(Result<bool> outcome);
  void watch_for_answer();
  void stop_watching();
  void no_answer();
  void apply_visibility();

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
  std::chrono::milliseconds answer_limit_;
  // Counts the starts: a completion of a start given up on comes too late.
  unsigned start_count_ = 0;
  UINT_PTR answer_timer_ = 0;
  // What the runtime was last told of the page's visibility.
  std::optional<bool> visible_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  PageRecovery recovery_;
};

} // namespace zv::win32
