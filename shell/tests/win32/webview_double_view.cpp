#include "webview_double_view.h"

namespace zv::wtest::detail {

bool other_programs(const std::wstring& address) {
  const std::wstring scheme = address.substr(0, address.find(L':'));
  for (const wchar_t* own : {L"http", L"https", L"about", L"data", L"blob", L"file"}) {
    if (::_wcsicmp(scheme.c_str(), own) == 0) {
      return false;
    }
  }
  return true;
}

namespace {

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
      later(runtime, [handler, fails, &runtime] {
        EventScope scope(runtime, "CreateCoreWebView2Controller's completion");
        handler->Invoke(*fails, nullptr);
      });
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

ComPtr<ICoreWebView2Environment> make_environment(RuntimeDouble& runtime) {
  ComPtr<ICoreWebView2Environment> environment;
  *environment.put() = new Environment(runtime);
  return environment;
}

} // namespace zv::wtest::detail
