#include "desktop/win32/web_view.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "desktop/win32/page_hooks.h"
#include "desktop/win32/url.h"
#include "identity/pages.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

// The caller of a COM getter frees the string with CoTaskMemFree, so it must come from
// CoTaskMemAlloc. The size counts the terminator: two characters take (2 + 1) * 2 = 6 bytes.
HRESULT copy_out(const wchar_t* text, LPWSTR* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(*out, text, bytes);
  return S_OK;
}

// The options the runtime reads when it starts: only the browser arguments
// differ from its defaults.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
  EnvironmentOptions() : ComObject(IID_ICoreWebView2EnvironmentOptions) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(BROWSER_ARGUMENTS, value);
  }
  // The values are fixed by the getters, so the setters refuse instead of pretending to store
  // something.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(ZV_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) {
      return E_POINTER;
    }
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
};

// SmartScreen checks the addresses and downloads of the pages with
// Microsoft's service; the pages here are the packaged ones and the user's
// own engine on this machine. Runtimes that offer the setting take it here,
// before the first page (the runtime applies its default at the first
// navigation otherwise), as well as the browser argument; older ones have
// only the argument.
void turn_off_reputation_checks(ICoreWebView2* view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put())) || !settings) {
    return;
  }
  if (auto smart_screen = settings.query<ICoreWebView2Settings8>(IID_ICoreWebView2Settings8)) {
    smart_screen->put_IsReputationCheckingRequired(FALSE);
  }
}

Error start_failure(HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return Error{"the Microsoft Edge WebView2 Runtime is not installed (get it from " +
                 std::string(RUNTIME_DOWNLOAD) + "): " + hresult_text(result)};
  }
  return Error{"the Microsoft Edge WebView2 Runtime could not start the web view: " +
               hresult_text(result)};
}

// The starts waiting for the runtime, by the timer that gives up on them.
std::map<UINT_PTR, WebView*>& waiting() {
  static std::map<UINT_PTR, WebView*> starts;
  return starts;
}

} // namespace

std::string hresult_text(HRESULT result) {
  // Such a result wraps a plain Windows error: 0x80070002 carries code 2, which os_error_text can
  // describe.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return os_error_text(HRESULT_CODE(result));
  }
  // FormatMessageW allocates the buffer itself. If it knows no text, the pointer stays null and
  // the length 0, and the result is the code alone.
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", length);
  ::LocalFree(text);
  // System messages usually end in a full stop and a line break, which would stand between the
  // text and the code added after it.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  char code[32];
  std::snprintf(code, sizeof code, "(HRESULT 0x%08lX)", static_cast<unsigned long>(result));
  return message.empty() ? code : to_utf8(message) + " " + code;
}

Result<EnvironmentEntry> load_environment_entry() {
  const auto program = program_file();
  if (!program) {
    return Error{
        "the program's own folder cannot be found, so WebView2Loader.dll cannot be loaded"};
  }
  const auto loader = program->parent_path() / L"WebView2Loader.dll";
  // The flags limit the search for the loader's own dependencies to its folder and System32,
  // leaving out the current folder and PATH. The first flag requires a full path.
  HMODULE module = ::LoadLibraryExW(
      loader.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return Error{"WebView2Loader.dll could not be loaded from " + to_utf8(loader.native()) + ": " +
                 os_error_text(static_cast<int>(::GetLastError()))};
  }
  auto* entry = reinterpret_cast<EnvironmentEntry>(reinterpret_cast<void*>(
      ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (entry == nullptr) {
    return Error{to_utf8(loader.native()) + " has no CreateCoreWebView2EnvironmentWithOptions"};
  }
  // The module is not freed, because the returned pointer leads into its code.
  return entry;
}

WebView::~WebView() {
  stop_watching();
}

void WebView::start(EnvironmentEntry entry, const std::wstring& data_folder, Ready ready) {
  ready_ = std::move(ready);
  entry_ = entry;
  data_folder_ = data_folder;
  const unsigned start = ++start_count_;
  watch_for_answer();
  WebView* self = this;
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  *options.put() = new EnvironmentOptions;
  const auto created = [self, start](HRESULT result, ICoreWebView2Environment* environment) {
    return start == self->start_count_ ? self->environment_created(result, environment) : S_OK;
  };
  const HRESULT started =
      entry(nullptr, data_folder.c_str(), options.get(),
            ZV_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, created).get());
  if (FAILED(started)) {
    finish(start_failure(started));
  }
}

HRESULT WebView::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    finish(start_failure(FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>(environment);
  const auto created = [this, start = start_count_](HRESULT result,
                                                    ICoreWebView2Controller* controller) {
    if (start != start_count_) {
      // Given up on: a web view nobody shows.
      if (SUCCEEDED(result) && controller != nullptr) {
        controller->Close();
      }
      return S_OK;
    }
    return controller_created(result, controller);
  };
  const HRESULT creating = environment->CreateCoreWebView2Controller(
      window_,
      ZV_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, created).get());
  if (FAILED(creating)) {
    finish(start_failure(creating));
  }
  return S_OK;
}

HRESULT WebView::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr ||
      FAILED(controller->get_CoreWebView2(view_.put())) || !view_) {
    finish(start_failure(FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>(controller);
  ended_ = false;
  visible_.reset(); // a new controller is told afresh
  apply_visibility();
  fit(window_);
  turn_off_reputation_checks(view_.get());
  // The first page waits for its script: without it the splash page has no
  // bridge, and its buttons and status would never work.
  install_page_hooks(view_.get(), environment_.get(), toolkit_, shell_,
                     [this](HRESULT added) { script_added(added); });
  follow_address();
  watch_page_processes(view_.get(), window_, recovery_, ended_);
  return S_OK;
}

void WebView::follow_address() {
  EventRegistrationToken token{};
  view_->add_SourceChanged(
      ZV_HANDLER(ICoreWebView2SourceChangedEventHandler,
                 [this](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) {
                   CoString source;
                   sender->get_Source(source.put());
                   shown_ = source.get();
                   events_.address_changed(parse_url(to_utf8(source.get())));
                   return S_OK;
                 })
          .get(),
      &token);
}

void WebView::script_added(HRESULT result) {
  if (FAILED(result)) {
    finish(Error{"the web view could not take the page bridge: " + hresult_text(result)});
    return;
  }
  if (!view_) {
    return;
  }
  const std::wstring first = shown_.empty() ? to_wide(SPLASH_URL) : shown_;
  view_->Navigate(first.c_str());
  finish(true);
}

void WebView::finish(Result<bool> outcome) {
  stop_watching();
  if (auto ready = std::exchange(ready_, nullptr)) {
    ready(std::move(outcome));
  }
}

void WebView::watch_for_answer() {
  stop_watching();
  answer_timer_ = ::SetTimer(nullptr, 0, static_cast<UINT>(answer_limit_.count()),
                             [](HWND, UINT, UINT_PTR timer, DWORD) {
                               const auto found = waiting().find(timer);
                               if (found != waiting().end()) {
                                 found->second->no_answer();
                               }
                             });
  if (answer_timer_ != 0) {
    waiting()[answer_timer_] = this;
  }
}

void WebView::stop_watching() {
  if (answer_timer_ != 0) {
    ::KillTimer(nullptr, answer_timer_);
    waiting().erase(answer_timer_);
    answer_timer_ = 0;
  }
}

void WebView::no_answer() {
  ++start_count_; // whatever the runtime answers later is too late
  environment_ = nullptr;
  view_ = nullptr;
  if (controller_) {
    controller_->Close();
    controller_ = nullptr;
  }
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(answer_limit_).count();
  std::string why = "the Microsoft Edge WebView2 Runtime did not answer within ";
  why += std::to_string(seconds) + " s; repairing or reinstalling it (from ";
  why += RUNTIME_DOWNLOAD;
  why += ") may help";
  finish(Error{why});
}

void WebView::navigate(const std::string& address) {
  // A new page is another try: its process's next ends are reloaded again.
  page_try_again(recovery_);
  // The page asked for is the one to show, should the web view end before
  // the runtime has begun to load it: the navigation runs later.
  shown_ = to_wide(address);
  if (view_ && !ended_ && !ready_) {
    view_->Navigate(shown_.c_str());
    return;
  }
  // The first page of the web view being made (again), once it has its
  // script.
  if (ended_) {
    restart();
  }
}

void WebView::try_again() {
  page_try_again(recovery_);
  // Before there is a first view nothing can be reloaded, and the call touches only recovery_.
  if (ended_) {
    restart();
  } else if (view_) {
    view_->Reload();
  }
}

void WebView::answer_unresponsive(bool reload) {
  if (!reload) {
    page_keep_waiting(recovery_, PageRecovery::Clock::now());
  } else {
    try_again();
  }
}

void WebView::restart() {
  if (ready_) {
    return; // one is being made, and comes up on the page asked for last
  }
  // Close shuts the control down at once, whoever still holds a reference to it; only then are the
  // references dropped.
  if (controller_) {
    controller_->Close();
  }
  controller_ = nullptr;
  view_ = nullptr;
  environment_ = nullptr;
  ended_ = true; // until the new one is up
  // A runtime that cannot be started again leaves the question, whose
  // answer tries once more.
  start(entry_, data_folder_, [window = window_](Result<bool> made) {
    // Works with a copy of the window handle, not with this object. Success needs no message, as
    // controller_created has already opened the page.
    if (!made) {
      ::PostMessageW(window, PAGE_KEEPS_STOPPING, 0, 0);
    }
  });
}

void WebView::evaluate(const std::string& script) {
  // Scripts are not queued: one that comes before the view exists is dropped. The null handler
  // means that its result is dropped as well.
  if (view_) {
    view_->ExecuteScript(to_wide(script).c_str(), nullptr);
  }
}

void WebView::fit(HWND window) {
  RECT area{};
  // A minimised window's area is empty: the page keeps its size for when
  // the window comes back.
  if (controller_ && !::IsIconic(window) && ::GetClientRect(window, &area)) {
    controller_->put_Bounds(area);
  }
}

void WebView::window_state_changed() {
  apply_visibility();
}

void WebView::apply_visibility() {
  const bool visible = ::IsWindowVisible(window_) != FALSE && ::IsIconic(window_) == FALSE;
  if (controller_ && visible_ != visible) {
    controller_->put_IsVisible(visible ? TRUE : FALSE);
    visible_ = visible;
  }
}

void WebView::parent_moved() {
  // The control cannot notice that its parent has moved on the screen, and without this call its
  // popups, such as drop-down lists, could open in the old place.
  if (controller_) {
    controller_->NotifyParentWindowPositionChanged();
  }
}

void WebView::focus() {
  // Keyboard focus on the parent window does not reach the page by itself; the controller has to
  // move it inside.
  if (controller_) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

} // namespace zv::win32
