#include "webview_double.h"

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>

#include "webview_double_view.h"

namespace zv::wtest {

using namespace detail;

// The double that double_entry serves. It has to be set before an environment is requested, since
// a null pointer makes that call fail.
RuntimeDouble* RuntimeDouble::current = nullptr;

namespace {

// The pages that are busy, by the timer that reports them.
std::map<UINT_PTR, RuntimeDouble*>& busy_pages() {
  static std::map<UINT_PTR, RuntimeDouble*> pages;
  return pages;
}

// "scheme://host[:port]" of an address.
std::wstring origin_of(const std::wstring& address) {
  const auto host = address.find(L"://");
  return host == std::wstring::npos ? address : address.substr(0, address.find(L'/', host + 3));
}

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

// Lets a test watch the order of selected calls; with no hook set it does nothing.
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
    later(*runtime, [handler, fails, runtime] {
      EventScope scope(*runtime, "CreateCoreWebView2EnvironmentWithOptions's completion");
      handler->Invoke(*fails, nullptr);
    });
    return S_OK;
  }
  // ---- end of creation faults ----
  later(*runtime, [handler, runtime] {
    const auto environment = make_environment(*runtime);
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
