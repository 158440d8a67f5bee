#include "webview_double.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>

namespace zv::wtest {

using win32::ComPtr;

RuntimeDouble* RuntimeDouble::current = nullptr;

namespace {

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Completions come later from the message loop, as the runtime's do; each
// belongs to the runtime that owes it.
struct Pending {
  const RuntimeDouble* owner;
  std::function<void()> call;
};

std::map<UINT_PTR, Pending>& pending() {
  static std::map<UINT_PTR, Pending> calls;
  return calls;
}

// The pages that are busy, by the timer that reports them.
std::map<UINT_PTR, RuntimeDouble*>& busy_pages() {
  static std::map<UINT_PTR, RuntimeDouble*> pages;
  return pages;
}

void later(const RuntimeDouble& owner, std::function<void()> call) {
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto found = pending().find(id);
    if (found != pending().end()) {
      auto run = std::move(found->second.call);
      pending().erase(found);
      run();
    }
  });
  pending()[timer] = {&owner, std::move(call)};
}

// "If a WebView2 app tries to create a nested message loop or modal UI
// synchronously within a WebView2 event handler, this approach leads to
// attempted reentrancy ... [which] isn't supported in WebView2" (threading
// model, Reentrancy). While a handler or a completion of the runtime runs, a
// message taken off the thread's queue is such a loop (modal UI runs one).
struct EventScope;
EventScope*& open_scope() {
  static EventScope* scope = nullptr;
  return scope;
}

struct EventScope {
  EventScope(RuntimeDouble& runtime, const char* event)
      : runtime(runtime), event(event), outer(open_scope()) {
    open_scope() = this;
    if (outer == nullptr) {
      hook =
          ::SetWindowsHookExW(WH_GETMESSAGE, &EventScope::taken, nullptr, ::GetCurrentThreadId());
    }
  }
  ~EventScope() {
    if (hook != nullptr) {
      ::UnhookWindowsHookEx(hook);
    }
    open_scope() = outer;
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

  static LRESULT CALLBACK taken(int code, WPARAM wparam, LPARAM lparam) {
    EventScope* scope = open_scope();
    if (code >= 0 && scope != nullptr && !scope->told) {
      scope->told = true;
      std::string violation = "a message loop inside ";
      violation += scope->event;
      scope->runtime.record.violations.push_back(violation);
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

  RuntimeDouble& runtime;
  const char* event;
  EventScope* outer;
  HHOOK hook = nullptr;
  bool told = false;
};

// ---- A completion that never comes: the handler is held, as the runtime
// holds it, and never called. ----
std::vector<ComPtr<IUnknown>>& held_forever() {
  static std::vector<ComPtr<IUnknown>> handlers;
  return handlers;
}

template <typename Handler> void hold_forever(const ComPtr<Handler>& handler) {
  held_forever().push_back(ComPtr<IUnknown>(handler.get()));
}
// ---- end of a completion that never comes ----

// IUnknown for a double: counted, and answering to the ids it lists.
template <typename Base> class Com : public Base {
public:
  explicit Com(std::vector<IID> ids) : ids_(std::move(ids)) {}
  virtual ~Com() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    for (const IID& id : ids_) {
      if (IsEqualIID(iid, id)) {
        AddRef();
        *out = static_cast<Base*>(this);
        return S_OK;
      }
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
      AddRef();
      *out = static_cast<Base*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

private:
  std::vector<IID> ids_;
  ULONG references_ = 1;
};

template <typename T, typename... Args> ComPtr<T> make(Args&&... args) {
  ComPtr<T> made;
  *made.put() = new T(std::forward<Args>(args)...);
  return made;
}

// ICoreWebView2NavigationStartingEventArgs3::get_NavigationKind: a step
// through the session's history (GoBack, history.back(), Alt+Left and the
// like) is BACK_OR_FORWARD; Navigate and location.href, NEW_DOCUMENT.
// get_IsUserInitiated: "TRUE when the navigation was initiated through a
// user gesture as opposed to programmatic navigation by page script", the
// host's own API calls counting as the user's; get_IsRedirected: the event is
// "raised again" for each redirect, with this TRUE.
struct NavigationStart {
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  bool by_user = true;
  bool redirected = false;
};

class NavigationArgs final : public Com<StubICoreWebView2NavigationStartingEventArgs3> {
public:
  NavigationArgs(std::wstring address, NavigationStart start)
      : Com({IID_ICoreWebView2NavigationStartingEventArgs,
             IID_ICoreWebView2NavigationStartingEventArgs2,
             IID_ICoreWebView2NavigationStartingEventArgs3}),
        address_(std::move(address)), start_(start) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(address_, uri); }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) override {
    *kind = start_.kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) override {
    *by_user = start_.by_user ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    *redirected = start_.redirected ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

private:
  std::wstring address_;
  NavigationStart start_;
};

// ICoreWebView2LaunchingExternalUriSchemeEventArgs: Uri, InitiatingOrigin,
// IsUserInitiated, and Cancel, "initially FALSE"; with it TRUE "the external
// URI scheme will not be launched, and the default dialog is not displayed".
class LaunchArgs final : public Com<StubICoreWebView2LaunchingExternalUriSchemeEventArgs> {
public:
  LaunchArgs(std::wstring address, std::wstring origin, bool by_user)
      : Com({IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs}), address_(std::move(address)),
        origin_(std::move(origin)), by_user_(by_user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(address_, uri); }
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* origin) override {
    return copy_out(origin_, origin);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) override {
    *by_user = by_user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

private:
  std::wstring address_;
  std::wstring origin_;
  bool by_user_;
};

class NewWindowArgs final : public Com<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
  NewWindowArgs(std::wstring address, bool by_user)
      : Com({IID_ICoreWebView2NewWindowRequestedEventArgs}), address_(std::move(address)),
        by_user_(by_user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(address_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) override {
    *by_user = by_user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  BOOL handled_ = FALSE;

private:
  std::wstring address_;
  bool by_user_;
};

class MessageArgs final : public Com<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
  MessageArgs(std::wstring source, std::wstring json)
      : Com({IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return copy_out(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return copy_out(json_, json);
  }

private:
  std::wstring source_;
  std::wstring json_;
};

class Request final : public Com<StubICoreWebView2WebResourceRequest> {
public:
  explicit Request(std::wstring address)
      : Com({IID_ICoreWebView2WebResourceRequest}), address_(std::move(address)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(address_, uri); }

private:
  std::wstring address_;
};

class Response final : public Com<StubICoreWebView2WebResourceResponse> {
public:
  Response() : Com({IID_ICoreWebView2WebResourceResponse}) {}
  ResourceOutcome outcome;
  ComPtr<IStream> content;
};

class ResourceArgs final : public Com<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
  explicit ResourceArgs(std::wstring address)
      : Com({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<Request>(address)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  ComPtr<ICoreWebView2WebResourceResponse> response_;

private:
  ComPtr<Request> request_;
};

// ICoreWebView2DownloadOperation: State goes from IN_PROGRESS to
// INTERRUPTED or COMPLETED, each change raising StateChanged;
// get_InterruptReason says why it was interrupted. get_CanResume: "Downloads
// with the following interrupt reasons may automatically resume without you
// calling any methods: SERVER_NO_RANGE, FILE_HASH_MISMATCH, FILE_TOO_SHORT";
// once resumed "the download state is in progress" (COREWEBVIEW2_DOWNLOAD_STATE).
class Download final : public Com<StubICoreWebView2DownloadOperation> {
public:
  explicit Download(std::wstring address)
      : Com({IID_ICoreWebView2DownloadOperation}), address_(std::move(address)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(address_, uri); }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken*) override {
    changed_ = ComPtr<ICoreWebView2StateChangedEventHandler>(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
    *reason = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* can) override {
    *can = state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && resumes_itself() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    return copy_out(destination_, path);
  }
  bool resumes_itself() const {
    return reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
  }
  void change(RuntimeDouble& runtime, COREWEBVIEW2_DOWNLOAD_STATE state,
              COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    state_ = state;
    reason_ = reason;
    if (changed_) {
      EventScope scope(runtime, "StateChanged");
      changed_->Invoke(this, nullptr);
    }
  }
  std::wstring destination_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  ComPtr<ICoreWebView2StateChangedEventHandler> changed_;

private:
  std::wstring address_;
};

class DownloadArgs final : public Com<StubICoreWebView2DownloadStartingEventArgs> {
public:
  DownloadArgs(ComPtr<Download> download, std::wstring proposed)
      : Com({IID_ICoreWebView2DownloadStartingEventArgs}), download_(std::move(download)),
        path_(std::move(proposed)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    download_->AddRef();
    *out = download_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    return copy_out(path_, path);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    path_ = path;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  ComPtr<Download> download_;
  std::wstring path_;
  BOOL handled_ = FALSE;
  BOOL cancel_ = FALSE;
};

class ProcessFailedArgs final : public Com<StubICoreWebView2ProcessFailedEventArgs> {
public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Com({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class SourceChangedArgs final : public Com<StubICoreWebView2SourceChangedEventArgs> {
public:
  SourceChangedArgs() : Com({IID_ICoreWebView2SourceChangedEventArgs}) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* fresh) override {
    *fresh = TRUE;
    return S_OK;
  }
};

// ICoreWebView2::AddWebResourceRequestedFilter: "a glob style wildcard
// string in which a `*` matches zero or more characters and a `?` matches
// exactly one character", escaped with a backslash before either; "the
// matching occurs over the URI as a whole string".
bool matches_filter(std::wstring_view filter, std::wstring_view address) {
  if (filter.empty()) {
    return address.empty();
  }
  if (filter[0] == L'*') {
    for (std::size_t skip = 0; skip <= address.size(); ++skip) {
      if (matches_filter(filter.substr(1), address.substr(skip))) {
        return true;
      }
    }
    return false;
  }
  if (address.empty()) {
    return false;
  }
  if (filter[0] == L'?') {
    return matches_filter(filter.substr(1), address.substr(1));
  }
  const bool escaped =
      filter[0] == L'\\' && filter.size() > 1 && (filter[1] == L'*' || filter[1] == L'?');
  const wchar_t wanted = escaped ? filter[1] : filter[0];
  return wanted == address[0] && matches_filter(filter.substr(escaped ? 2 : 1), address.substr(1));
}

// "The wildcard filter is compared to the URI after the URI has been
// normalized, any URI fragment has been removed": scheme and host in lower
// case, the scheme's default port dropped.
std::wstring normalized_for_filters(std::wstring address) {
  address = address.substr(0, address.find(L'#'));
  const std::size_t scheme_end = address.find(L"://");
  if (scheme_end == std::wstring::npos) {
    return address;
  }
  const std::size_t host_end = std::min(address.find(L'/', scheme_end + 3), address.size());
  for (std::size_t i = 0; i < host_end; ++i) {
    address[i] = static_cast<wchar_t>(std::towlower(address[i]));
  }
  const std::wstring scheme = address.substr(0, scheme_end);
  const std::wstring default_port = scheme == L"http" ? L":80" : scheme == L"https" ? L":443" : L"";
  if (!default_port.empty() && host_end >= default_port.size() &&
      address.compare(host_end - default_port.size(), default_port.size(), default_port) == 0) {
    address.erase(host_end - default_port.size(), default_port.size());
  }
  return address;
}

// ---- The settings (ICoreWebView2Settings8::IsReputationCheckingRequired):
// "The default value for IsReputationCheckingRequired is true. If the newly
// created CoreWebview2 does not set SmartScreen to false, when navigating
// ... the default value will be applied"; so the double notes how many
// navigations came before it was put. A runtime without the interface
// answers ICoreWebView2Settings alone ("use QueryInterface ... to make sure
// the new API is present", Distribute your app: feature-detecting). ----
class Settings final : public Com<StubICoreWebView2Settings8> {
public:
  explicit Settings(RuntimeDouble& runtime)
      : Com(runtime.creation.settings8
                ? std::vector<IID>{IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                                   IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4,
                                   IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6,
                                   IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8}
                : std::vector<IID>{IID_ICoreWebView2Settings}),
        runtime_(runtime) {}
  HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL* value) override {
    *value = runtime_.host.reputation_checking.value_or(true) ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL value) override {
    runtime_.host.reputation_checking = value != FALSE;
    runtime_.host.navigations_before_reputation = runtime_.record.navigations.size();
    return S_OK;
  }

private:
  RuntimeDouble& runtime_;
};
// ---- end of the settings ----

} // namespace

struct RuntimeDouble::Handlers {
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource;
  ComPtr<ICoreWebView2SourceChangedEventHandler> source;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed;
  ComPtr<ICoreWebView2DownloadStartingEventHandler> download;
  ComPtr<ICoreWebView2LaunchingExternalUriSchemeEventHandler> launch;
  ComPtr<ICoreWebView2> view;
  ComPtr<Download> last_download;
  // The session's history of top-level documents, and the one shown.
  std::vector<std::wstring> history;
  std::size_t at = 0;
};

namespace {

// A scheme the runtime hands to another program rather than load.
bool other_programs(const std::wstring& address) {
  const std::wstring scheme = address.substr(0, address.find(L':'));
  for (const wchar_t* own : {L"http", L"https", L"about", L"data", L"blob", L"file"}) {
    if (::_wcsicmp(scheme.c_str(), own) == 0) {
      return false;
    }
  }
  return true;
}

// "scheme://host[:port]" of an address.
std::wstring origin_of(const std::wstring& address) {
  const auto host = address.find(L"://");
  return host == std::wstring::npos ? address : address.substr(0, address.find(L'/', host + 3));
}

class View final : public Com<StubICoreWebView2_18> {
public:
  explicit View(RuntimeDouble& runtime)
      : Com({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4,
             IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8,
             IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11, IID_ICoreWebView2_12,
             IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15, IID_ICoreWebView2_16,
             IID_ICoreWebView2_17, IID_ICoreWebView2_18}),
        runtime_(runtime) {}

  // ICoreWebView2::AddScriptToExecuteOnDocumentCreated: the registration
  // completes later ("you must wait for the completion handler to finish
  // before the injected script is ready to run"), and only documents made
  // after it get the script; the handler is given the error code and the
  // script's id (ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler).
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
    RuntimeDouble& runtime = runtime_;
    later(runtime, [handler, &runtime, text = std::wstring(script)] {
      const HRESULT result = runtime.refuse_script.value_or(S_OK);
      if (SUCCEEDED(result)) {
        runtime.record.document_scripts.push_back(text);
      }
      if (handler) {
        EventScope scope(runtime, "AddScriptToExecuteOnDocumentCreated's completion");
        handler->Invoke(result, SUCCEEDED(result) ? L"script-1" : nullptr);
      }
    });
    return S_OK;
  }
  // ICoreWebView2::Navigate "starts a navigation and the corresponding
  // NavigationStarting event is raised sometime after Navigate runs": here
  // from the message loop, with the document after it. A new document drops
  // the entries ahead of the one shown.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR address) override {
    runtime_.record.navigations.push_back(address);
    RuntimeDouble& runtime = runtime_;
    ComPtr<ICoreWebView2> self(this);
    later(runtime, [this, self, &runtime, wanted = std::wstring(address)] {
      if (runtime.start_navigation(wanted).cancelled || other_programs(wanted)) {
        return;
      }
      auto& history = runtime.handlers->history;
      if (!history.empty()) {
        history.resize(runtime.handlers->at + 1);
      }
      history.push_back(wanted);
      runtime.handlers->at = history.size() - 1;
      commit(wanted);
    });
    return S_OK;
  }
  // ICoreWebView2::GoBack and GoForward step through the history, announced
  // like any top-level navigation, and may be cancelled; CanGoBack and
  // CanGoForward say whether there is a step to take.
  HRESULT STDMETHODCALLTYPE GoBack() override { return step(-1); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return step(1); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    *can = runtime_.handlers->at > 0 ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    *can = runtime_.handlers->at + 1 < runtime_.handlers->history.size() ? TRUE : FALSE;
    return S_OK;
  }
  // ---- The settings (above): one object per web view. ----
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings_) {
      settings_ = make<Settings>(runtime_);
    }
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  // ---- end of the settings ----
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    runtime_.record.executed_scripts.push_back(script);
    return S_OK;
  }
  // ICoreWebView2::PostWebMessageAsJson: "The message is sent
  // asynchronously. If a navigation occurs before the message is posted to
  // the page, the message is not sent."
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    RuntimeDouble& runtime = runtime_;
    later(runtime,
          [&runtime, document = runtime.record.documents.size(), text = std::wstring(json)] {
            if (runtime.record.documents.size() == document) {
              runtime.record.posted_messages.push_back(text);
            }
          });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return copy_out(runtime_.record.source, source);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    runtime_.record.resource_filters.push_back(filter);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++runtime_.record.reloads;
    runtime_.told("reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    runtime_.handlers->navigation = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken*) override {
    runtime_.handlers->new_window = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    runtime_.handlers->message = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken*) override {
    runtime_.handlers->resource = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                              EventRegistrationToken*) override {
    runtime_.handlers->source = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken*) override {
    runtime_.handlers->process_failed = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken*) override {
    runtime_.handlers->download = ComPtr(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(
      ICoreWebView2LaunchingExternalUriSchemeEventHandler* h, EventRegistrationToken*) override {
    runtime_.handlers->launch = ComPtr(h);
    return S_OK;
  }

private:
  HRESULT step(int by) {
    auto& handlers = *runtime_.handlers;
    const auto to = static_cast<std::ptrdiff_t>(handlers.at) + by;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(handlers.history.size())) {
      return S_OK;
    }
    const std::wstring address = handlers.history[static_cast<std::size_t>(to)];
    if (!runtime_.start_navigation(address, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD)
             .cancelled &&
        !other_programs(address)) {
      handlers.at = static_cast<std::size_t>(to);
      commit(address);
    }
    return S_OK;
  }
  void commit(const std::wstring& address) {
    runtime_.record.source = address;
    runtime_.record.documents.push_back({address, runtime_.record.document_scripts.size()});
    if (runtime_.handlers->source) {
      auto args = make<SourceChangedArgs>();
      EventScope scope(runtime_, "SourceChanged");
      runtime_.handlers->source->Invoke(this, args.get());
    }
  }

  RuntimeDouble& runtime_;
  ComPtr<Settings> settings_; // the settings' part
};

class Controller final : public Com<StubICoreWebView2Controller> {
public:
  Controller(ComPtr<ICoreWebView2> view, RuntimeDouble& runtime)
      : Com({IID_ICoreWebView2Controller}), view_(std::move(view)), runtime_(runtime) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_.get();
    return S_OK;
  }
  // ---- Bounds and visibility (ICoreWebView2Controller): "developers should
  // set the IsVisible property of the WebView to FALSE when the app window is
  // minimized and back to TRUE when the app window is restored"; the default
  // is not stated, so only what the host puts is known. Bounds are "relative
  // to the parent HWND". ----
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    runtime_.host.bounds.push_back(bounds);
    runtime_.told("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                  std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = runtime_.host.bounds.empty() ? RECT{} : runtime_.host.bounds.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    runtime_.host.visibility.push_back(visible != FALSE);
    runtime_.told(visible != FALSE ? "visible 1" : "visible 0");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (runtime_.host.visibility.empty()) {
      return E_NOTIMPL; // not stated by the reference
    }
    *visible = runtime_.host.visibility.back() ? TRUE : FALSE;
    return S_OK;
  }
  // ---- end of bounds and visibility ----
  HRESULT STDMETHODCALLTYPE Close() override {
    ++runtime_.record.closed_controllers;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++runtime_.record.parent_moves;
    runtime_.told("parent moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }

private:
  ComPtr<ICoreWebView2> view_;
  RuntimeDouble& runtime_;
};

class Environment final : public Com<StubICoreWebView2Environment> {
public:
  explicit Environment(RuntimeDouble& runtime)
      : Com({IID_ICoreWebView2Environment}), runtime_(runtime) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    RuntimeDouble& runtime = runtime_;
    // ---- Creation faults (CreateCoreWebView2Controller): "The app should
    // retry CreateCoreWebView2Controller upon failure"; the failure comes
    // through the completion handler, with no controller. After a broken
    // runtime update it may never come at all. ----
    if (runtime.creation.controller_never_completes) {
      hold_forever(handler);
      return S_OK;
    }
    if (const auto fails = runtime.creation.controller_fails) {
      later(runtime, [handler, fails] { handler->Invoke(*fails, nullptr); });
      return S_OK;
    }
    // ---- end of creation faults ----
    later(runtime, [handler, &runtime] {
      ComPtr<ICoreWebView2> view;
      *view.put() = new View(runtime);
      runtime.handlers->view = view;
      auto controller = make<Controller>(view, runtime);
      EventScope scope(runtime, "CreateCoreWebView2Controller's completion");
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto response = make<Response>();
    response->outcome = {true, true, status, reason, headers, {}};
    // The content is read when the runtime serves the response, after the
    // handler has returned, so it must not depend on what the handler held.
    response->content = ComPtr<IStream>(content);
    *out = response.get();
    response->AddRef();
    return S_OK;
  }

private:
  RuntimeDouble& runtime_;
};

} // namespace

RuntimeDouble::~RuntimeDouble() {
  forget();
}

// ProcessFailed with RENDER_PROCESS_UNRESPONSIVE "will run every few seconds
// until the process becomes responsive again" (CoreWebView2.ProcessFailed;
// COREWEBVIEW2_PROCESS_FAILED_KIND: a long-running script, a synchronous XHR
// or a busy system): a report on each tick, from the message loop.
void RuntimeDouble::make_page_busy(std::chrono::milliseconds every) {
  page_answers();
  const UINT_PTR timer =
      ::SetTimer(nullptr, 0, static_cast<UINT>(every.count()), [](HWND, UINT, UINT_PTR id, DWORD) {
        const auto found = busy_pages().find(id);
        if (found != busy_pages().end()) {
          ++found->second->record.unresponsive_reports;
          found->second->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        }
      });
  busy_pages()[timer] = this;
}

void RuntimeDouble::page_answers() {
  std::erase_if(busy_pages(), [this](const auto& entry) {
    if (entry.second != this) {
      return false;
    }
    ::KillTimer(nullptr, entry.first);
    return true;
  });
}

void RuntimeDouble::forget() {
  page_answers();
  std::erase_if(pending(), [this](const auto& entry) {
    if (entry.second.owner != this) {
      return false;
    }
    ::KillTimer(nullptr, entry.first);
    return true;
  });
}

void RuntimeDouble::told(std::string_view call) const {
  if (on_call) {
    on_call(call);
  }
}

bool RuntimeDouble::ready() const {
  return handlers && handlers->view &&
         std::none_of(pending().begin(), pending().end(),
                      [this](const auto& entry) { return entry.second.owner == this; });
}

bool RuntimeDouble::in_event() const {
  return open_scope() != nullptr;
}

// ICoreWebView2_18::add_LaunchingExternalUriScheme: raised "when a navigation
// request is made to a URI scheme that is registered with the OS", "after the
// NavigationStarting event and before the NavigationCompleted event"; no
// SourceChanged follows, whatever Cancel says. Left uncancelled, the runtime
// launches the scheme (or asks the user first).
LaunchOutcome RuntimeDouble::launch(const std::wstring& address, const std::wstring& origin,
                                    bool by_user) {
  auto args = make<LaunchArgs>(address, origin, by_user);
  LaunchOutcome outcome;
  if (handlers->launch) {
    outcome.raised = true;
    EventScope scope(*this, "LaunchingExternalUriScheme");
    handlers->launch->Invoke(handlers->view.get(), args.get());
  }
  outcome.cancelled = args->cancel_ != FALSE;
  if (!outcome.cancelled) {
    record.launched.push_back(address);
  }
  return outcome;
}

NavigationOutcome RuntimeDouble::start_navigation(const std::wstring& address,
                                                  COREWEBVIEW2_NAVIGATION_KIND kind, bool by_user,
                                                  bool redirected) {
  auto args = make<NavigationArgs>(address, NavigationStart{kind, by_user, redirected});
  if (handlers->navigation) {
    EventScope scope(*this, "NavigationStarting");
    handlers->navigation->Invoke(handlers->view.get(), args.get());
  }
  const bool cancelled = args->cancel_ != FALSE;
  if (!cancelled && other_programs(address)) {
    launch(address, origin_of(record.source), by_user);
  }
  return {cancelled};
}

// "If the request is initiated by a cross-origin frame without a user
// gesture, the request will be blocked and the LaunchingExternalUriScheme
// event will not be raised" (ICoreWebView2_18). A frame's navigation raises
// FrameNavigationStarting, not the view's NavigationStarting.
LaunchOutcome RuntimeDouble::launch_from_frame(const std::wstring& address,
                                               const std::wstring& origin, bool by_user,
                                               bool cross_origin) {
  if (cross_origin && !by_user) {
    return {};
  }
  return launch(address, origin, by_user);
}

void RuntimeDouble::go_back() {
  handlers->view->GoBack();
}

NewWindowOutcome RuntimeDouble::request_new_window(const std::wstring& address, bool by_user) {
  auto args = make<NewWindowArgs>(address, by_user);
  if (handlers->new_window) {
    EventScope scope(*this, "NewWindowRequested");
    handlers->new_window->Invoke(handlers->view.get(), args.get());
  }
  return {args->handled_ != FALSE};
}

void RuntimeDouble::send_web_message(const std::wstring& source, const std::wstring& json) {
  auto args = make<MessageArgs>(source, json);
  if (handlers->message) {
    EventScope scope(*this, "WebMessageReceived");
    handlers->message->Invoke(handlers->view.get(), args.get());
  }
}

ResourceOutcome RuntimeDouble::request_resource(const std::wstring& address) {
  const std::wstring normalized = normalized_for_filters(address);
  if (std::none_of(
          record.resource_filters.begin(), record.resource_filters.end(),
          [&](const std::wstring& filter) { return matches_filter(filter, normalized); })) {
    return {};
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  {
    auto args = make<ResourceArgs>(normalized);
    if (handlers->resource) {
      EventScope scope(*this, "WebResourceRequested");
      handlers->resource->Invoke(handlers->view.get(), args.get());
    }
    response = args->response_;
  }
  if (!response) {
    ResourceOutcome unanswered;
    unanswered.raised = true;
    return unanswered;
  }
  auto* answer = static_cast<Response*>(response.get());
  bool read = false;
  later(*this, [answer, &read] {
    if (answer->content) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(answer->content->Read(buffer, sizeof buffer, &got)) && got > 0) {
        answer->outcome.body.append(buffer, got);
      }
    }
    read = true;
  });
  pump_runtime_until([&read] { return read; });
  return answer->outcome;
}

DownloadOutcome RuntimeDouble::start_download(const std::wstring& address,
                                              const std::wstring& proposed) {
  auto download = make<Download>(address);
  auto args = make<DownloadArgs>(download, proposed);
  if (handlers->download) {
    EventScope scope(*this, "DownloadStarting");
    handlers->download->Invoke(handlers->view.get(), args.get());
  }
  download->destination_ = args->path_;
  handlers->last_download = download;
  return {args->path_, args->handled_ != FALSE, args->cancel_ != FALSE};
}

void RuntimeDouble::finish_download(bool completed) {
  if (completed) {
    handlers->last_download->change(*this, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                                    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
  } else {
    interrupt_download(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
  }
}

void RuntimeDouble::interrupt_download(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  ComPtr<Download> download = handlers->last_download;
  download->change(*this, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, reason);
  if (download->resumes_itself()) {
    later(*this, [this, download] {
      download->change(*this, COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS,
                       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
    });
  }
}

COREWEBVIEW2_DOWNLOAD_STATE RuntimeDouble::download_state() const {
  return handlers->last_download->state_;
}

void RuntimeDouble::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = make<ProcessFailedArgs>(kind);
  if (handlers->process_failed) {
    EventScope scope(*this, "ProcessFailed");
    handlers->process_failed->Invoke(handlers->view.get(), args.get());
  }
}

HRESULT STDAPICALLTYPE
double_entry(PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  RuntimeDouble* runtime = RuntimeDouble::current;
  if (runtime == nullptr) {
    return E_FAIL;
  }
  if (runtime->refuse) {
    return *runtime->refuse;
  }
  runtime->handlers = std::make_shared<RuntimeDouble::Handlers>();
  ++runtime->record.environments;
  runtime->told("environment");
  runtime->record.data_folder = data_folder != nullptr ? data_folder : L"";
  if (options != nullptr) {
    LPWSTR arguments = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments != nullptr) {
      runtime->record.browser_arguments = arguments;
    }
    ::CoTaskMemFree(arguments);
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  // ---- Creation faults (CreateCoreWebView2EnvironmentWithOptions): the call
  // itself may succeed and the environment still fail, through the handler's
  // error code with no environment ("E_FAIL: Edge runtime unable to start");
  // or, with a broken runtime, the handler is never called. ----
  if (runtime->creation.environment_never_completes) {
    hold_forever(handler);
    return S_OK;
  }
  if (const auto fails = runtime->creation.environment_fails) {
    later(*runtime, [handler, fails] { handler->Invoke(*fails, nullptr); });
    return S_OK;
  }
  // ---- end of creation faults ----
  later(*runtime, [handler, runtime] {
    ComPtr<ICoreWebView2Environment> environment;
    *environment.put() = new Environment(*runtime);
    EventScope scope(*runtime, "CreateCoreWebView2EnvironmentWithOptions's completion");
    handler->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

namespace {

bool pump(UINT first, UINT last, const std::function<bool()>& done, DWORD limit_ms) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > limit_ms) {
      return false;
    }
    MSG message{};
    while (::PeekMessageW(&message, nullptr, first, last, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(5);
  }
  return true;
}

} // namespace

bool pump_until(const std::function<bool()>& done, DWORD limit_ms) {
  return pump(0, 0, done, limit_ms);
}

bool pump_runtime_until(const std::function<bool()>& done, DWORD limit_ms) {
  // The runtime's completions and reports all come on timers.
  return pump(WM_TIMER, WM_TIMER, done, limit_ms);
}

} // namespace zv::wtest
