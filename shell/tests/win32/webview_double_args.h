/*
 * Small COM objects carry an event's data to the host's handler and bring its answers back. The
 * raiser builds one with make, as View::commit does, passes it to Invoke, and can then read the
 * public fields that the handler's put_ calls changed. Private data is set by the constructor and
 * has no setter. Strings go out as new allocations through copy_out, while objects go out as
 * shared pointers with a reference added for the caller. The last Release deletes the object, so
 * instances must come from new, never from the stack.
 */
#pragma once
// The runtime double's arguments of the events it raises, and the download
// operation, inside the double only.

#include <string>

#include "webview_double_support.h"

namespace zv::wtest::detail {

// ICoreWebView2NavigationStartingEventArgs3::get_NavigationKind: a step
// through the session's history (GoBack, history.back(), Alt+Left and the
// like) is BACK_OR_FORWARD; Navigate and location.href, NEW_DOCUMENT.
// get_IsUserInitiated: "TRUE when the navigation was initiated through a
// user gesture as opposed to programmatic navigation by page script", the
// host's own API calls counting as the user's; get_IsRedirected: the event is
// "raised again" for each redirect, with this TRUE.
struct NavigationStart {
  // The defaults let a raiser name only what differs:
  // {COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD} still gives by_user true and redirected false.
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  bool by_user = true;
  bool redirected = false;
};

class NavigationArgs final : public Com<StubICoreWebView2NavigationStartingEventArgs3> {
public:
  // Com::QueryInterface answers only to the ids listed here and to IUnknown. A host asking for the
  // third interface to read the navigation kind would get E_NOINTERFACE if its id were dropped,
  // even though the class implements it.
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
    // The value is stored as given, not reduced to TRUE or FALSE: after put_Cancel(2), get_Cancel
    // yields 2. Test it against zero rather than comparing it with TRUE.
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
  // Public, so the raiser can read the answer directly; it stays FALSE when the handler never
  // calls put_Cancel.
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
  // FALSE covers both a handler that put FALSE and one that gave no answer; the two cannot be told
  // apart here.
  BOOL handled_ = FALSE;

private:
  std::wstring address_;
  bool by_user_;
};

class MessageArgs final : public Com<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
  // The json must already be encoded, since get_WebMessageAsJson returns it unchanged: a page's
  // string message hi has to be passed in with its double quotes, as "hi".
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
  // Environment::CreateWebResourceResponse fills outcome and content after construction, which is
  // why both are public.
  ResourceOutcome outcome;
  ComPtr<IStream> content;
};

class ResourceArgs final : public Com<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
  // The Request is made once, so repeated get_Request calls on one event return the same object.
  explicit ResourceArgs(std::wstring address)
      : Com({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<Request>(address)) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    // The caller receives a reference of its own and must release it; without this AddRef its
    // Release would use up the one request_ holds.
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Kept past the handler's return so the raiser can pick it up afterwards. A second put
    // replaces the first, and response_ stays empty if the handler supplies none.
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
    // There is one slot, so a later registration replaces the earlier handler.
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
    // Until destination_ is assigned from outside, this succeeds with an empty string. It is
    // separate from DownloadArgs::path_, and neither class copies one into the other.
    return copy_out(destination_, path);
  }
  bool resumes_itself() const {
    return reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
  }
  // Moves the download to a new state and tells the host. No transition is checked, so the caller
  // must pass a state and reason that belong together, such as COMPLETED with NONE.
  void change(RuntimeDouble& runtime, COREWEBVIEW2_DOWNLOAD_STATE state,
              COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    // Both fields are set before Invoke because the handler gets no event arguments and has to
    // read get_State and get_InterruptReason from the sender.
    state_ = state;
    reason_ = reason;
    if (changed_) {
      // The scope must stay open for the whole Invoke, so that a message loop run by the handler
      // is recorded as a violation under this name.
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
    // The handler may keep the operation after the event ends, for instance to follow its state,
    // so it gets its own reference.
    download_->AddRef();
    *out = download_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    return copy_out(path_, path);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    // Overwrites the proposed path with a copy, so the handler's buffer may go away after the
    // call. A later get_ResultFilePath returns the new path.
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
  // Handled and Cancel are independent answers: setting one leaves the other as it was.
  BOOL handled_ = FALSE;
  BOOL cancel_ = FALSE;
};

class ProcessFailedArgs final : public Com<StubICoreWebView2ProcessFailedEventArgs> {
public:
  // The kind is the only detail this event carries, and it cannot change once the object is built.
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
  // View::commit records a new document before each SourceChanged it raises, so TRUE matches; a
  // change within the same document, such as a fragment step, is not represented.
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* fresh) override {
    *fresh = TRUE;
    return S_OK;
  }
};

} // namespace zv::wtest::detail
