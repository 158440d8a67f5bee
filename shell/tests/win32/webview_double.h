#pragma once
// A double of the WebView2 runtime, written against the SDK's own header: the
// loader's entry, the environment, the controller and the web view, with the
// events' arguments. It records what the glue asks of it and lets a test raise
// the events the runtime would. Completions arrive from the message loop, as
// they do from the runtime. UI thread only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/win32/com.h"
#include "webview2_stubs.h"

namespace zv::wtest {

struct NavigationOutcome {
  bool cancelled = false;
};

struct NewWindowOutcome {
  bool handled = false;
};

struct ResourceOutcome {
  // The request matched a filter, so the event was raised at all.
  bool raised = false;
  bool answered = false;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

// A launch of another program's scheme, as the runtime reports it.
struct LaunchOutcome {
  // The runtime raised LaunchingExternalUriScheme for it.
  bool raised = false;
  bool cancelled = false;
};

struct DownloadOutcome {
  std::wstring destination;
  bool handled = false;
  bool cancelled = false;
};

// What the runtime was asked, and the handlers it was given.
struct RuntimeRecord {
  std::wstring data_folder;
  std::wstring browser_arguments;
  // The document scripts whose registration has completed.
  std::vector<std::wstring> document_scripts;
  // Each top-level document made, with how many document scripts it got.
  struct Document {
    std::wstring address;
    std::size_t scripts = 0;
  };
  std::vector<Document> documents;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> executed_scripts;
  // The web messages that reached the page they were posted to.
  std::vector<std::wstring> posted_messages;
  // The other programs' schemes the runtime went on to launch.
  std::vector<std::wstring> launched;
  // What a handler did inside a runtime event that the runtime does not
  // allow there: a nested message loop or modal UI.
  std::vector<std::string> violations;
  std::vector<std::wstring> resource_filters;
  int reloads = 0;
  int unresponsive_reports = 0;
  int parent_moves = 0;
  int environments = 0;
  int closed_controllers = 0;
  std::wstring source;
};

// ---- The host's side: creation that fails or never completes, the
// controller's bounds and visibility, and the settings. ----

// How the runtime's creation goes: at once (the default), failing through
// the completion handler, or never answering at all.
struct CreationFault {
  std::optional<HRESULT> environment_fails;
  bool environment_never_completes = false;
  std::optional<HRESULT> controller_fails;
  bool controller_never_completes = false;
  // An older runtime offers ICoreWebView2Settings alone, without the
  // SmartScreen switch of ICoreWebView2Settings8.
  bool settings8 = true;
};

// What the controller and the settings were told.
struct HostRecord {
  std::vector<RECT> bounds;
  // Each put_IsVisible, in order; the default is not the runtime's to tell.
  std::vector<bool> visibility;
  // ICoreWebView2Settings8's IsReputationCheckingRequired as last put, and
  // how many navigations had been asked for by then.
  std::optional<bool> reputation_checking;
  std::size_t navigations_before_reputation = 0;
};

class RuntimeDouble {
public:
  // The one double the entry below serves; a test makes it before the glue
  // starts and drops it at the end.
  static RuntimeDouble* current;
  RuntimeDouble() = default;
  RuntimeDouble(const RuntimeDouble&) = delete;
  RuntimeDouble& operator=(const RuntimeDouble&) = delete;
  RuntimeDouble& operator=(RuntimeDouble&&) = default;
  ~RuntimeDouble();
  // Drops the completions still owed, as a closed web view gets none.
  void forget();
  // When set, the entry fails at once with this, as the loader does without
  // a runtime.
  std::optional<HRESULT> refuse;
  // When set, a document script's registration completes with this error.
  std::optional<HRESULT> refuse_script;
  CreationFault creation;
  HostRecord host;

  RuntimeRecord record;
  // Told of each reload ("reload"), each move of the parent window ("parent
  // moved") and each environment made ("environment"), beside the counts: for
  // a program that runs the double. Also of each visibility ("visible 1",
  // "visible 0") and each size ("bounds <width>x<height>") the host gives,
  // and of each violation as it happens, in its words.
  std::function<void(std::string_view)> on_call;
  // Tells `on_call`, when set.
  void told(std::string_view call) const;

  // Raise the runtime's events as the page or the user would. A top-level
  // navigation to another program's scheme that goes on is a launch.
  NavigationOutcome
  start_navigation(const std::wstring& address,
                   COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                   bool by_user = true, bool redirected = false);
  // A frame of `origin` asks to launch `address`, another program's scheme;
  // `cross_origin`: the frame is not of the top-level document's origin.
  LaunchOutcome launch_from_frame(const std::wstring& address, const std::wstring& origin,
                                  bool by_user, bool cross_origin);
  // A step back, as Alt+Left, the mouse's back button and the page's
  // history.back() take it.
  void go_back();
  NewWindowOutcome request_new_window(const std::wstring& address, bool by_user = true);
  void send_web_message(const std::wstring& source, const std::wstring& json);
  // A request the page makes: raised only when a filter matches it, and the
  // response's content read after the handler has returned.
  ResourceOutcome request_resource(const std::wstring& address);
  DownloadOutcome start_download(const std::wstring& address, const std::wstring& proposed);
  // Ends the last download started: completed (with its destination) or
  // interrupted for good (the network failed).
  void finish_download(bool completed);
  // The last download started is interrupted for `reason`; for the reasons
  // the runtime resumes by itself it is in progress again later, from the
  // message loop.
  void interrupt_download(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);
  COREWEBVIEW2_DOWNLOAD_STATE download_state() const;
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                        COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  // A web view is made and owes no completion.
  bool ready() const;
  // One of the runtime's events or completions is being handled.
  bool in_event() const;
  // The page turns busy: the runtime reports it unresponsive every `every`
  // until it answers again.
  void make_page_busy(std::chrono::milliseconds every);
  void page_answers();

  struct Handlers;
  std::shared_ptr<Handlers> handlers;

private:
  LaunchOutcome launch(const std::wstring& address, const std::wstring& origin, bool by_user);
};

HRESULT STDAPICALLTYPE
double_entry(PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// Runs the thread's messages until `done` holds or the limit passes.
bool pump_until(const std::function<bool()>& done, DWORD limit_ms = 5000);
// The same, with only the runtime's completions and reports: what is posted
// to a window stays on its queue.
bool pump_runtime_until(const std::function<bool()>& done, DWORD limit_ms = 5000);

} // namespace zv::wtest
