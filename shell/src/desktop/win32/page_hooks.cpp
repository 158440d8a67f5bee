/*
 * Connects the events of one WebView2 view to the core's decisions. The handlers turn the event's
 * arguments into UTF-8 text and Url values, ask the core, and write the verdict back into the
 * arguments before they return. install_page_hooks registers them all and fixes the port that the
 * page script and the navigation and new-window handlers share. Handlers hold the toolkit by
 * reference, so it must outlive them. A download lives longer than its event: a file name is
 * claimed when it starts, and a watch then reports its later state changes.
 */
#include "desktop/win32/page_hooks.h"

#include "desktop/win32/win32.h"
#include <shlwapi.h>

#include "desktop/win32/bridge.h"
#include "desktop/win32/com.h"
#include "desktop/win32/known_folder.h"
#include "desktop/win32/packaged_pages.h"
#include "desktop/win32/page_script.h"
#include "desktop/win32/url.h"
#include "engine/locations.h"
#include "identity/pages.h"
#include "page/download_flow.h"
#include "page/downloads.h"
#include "page/navigation.h"
#include "page/new_window.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

std::optional<Url> parse_wide(const wchar_t* address) {
  return parse_url(to_utf8(address));
}

// Alt+Left, the mouse's back button and the page's history.back() arrive as
// steps through the history (runtimes from 1.0.1901 on say so).
bool is_history_step(ICoreWebView2NavigationStartingEventArgs* args) {
  // The navigation kind sits on a later interface than the one the event hands over. If the query
  // finds none, or the call fails, the result is false and the ordinary navigation rule decides.
  const auto kinded = ComPtr<ICoreWebView2NavigationStartingEventArgs>(args)
                          .query<ICoreWebView2NavigationStartingEventArgs3>(
                              IID_ICoreWebView2NavigationStartingEventArgs3);
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  return kinded && SUCCEEDED(kinded->get_NavigationKind(&kind)) &&
         kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
}

void on_navigation_starting(Toolkit& toolkit, const ShellRef& shell, std::uint16_t port,
                            ICoreWebView2NavigationStartingEventArgs* args) {
  CoString address;
  args->get_Uri(address.put());
  const auto url = parse_wide(address.get());
  // Refused until a rule below says otherwise, so an address that does not parse is cancelled.
  bool allowed = false;
  // A history step is judged against the shell record, any other navigation by the port. Without a
  // record there is nothing to judge a step against, and it falls to the second rule.
  if (url && shell && is_history_step(args)) {
    allowed = allow_history_step(toolkit, *url, *shell);
  } else if (url) {
    allowed = allow_navigation(toolkit, *url, port);
  }
  // No deferral is taken, so the verdict has to be in the arguments before the handler returns.
  args->put_Cancel(allowed ? FALSE : TRUE);
}

// Handled: the runtime opens no window of its own.
void on_new_window(Toolkit& toolkit, std::uint16_t port,
                   ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Set before the reads below, so it holds whatever they give.
  args->put_Handled(TRUE);
  BOOL by_user = FALSE;
  CoString address;
  // A failed query counts as not asked for by the user: only a confirmed user action is passed on
  // as one.
  const bool asked = SUCCEEDED(args->get_IsUserInitiated(&by_user)) && by_user != FALSE;
  args->get_Uri(address.put());
  request_new_window(toolkit, parse_wide(address.get()), asked, port);
}

void on_resource_requested(ICoreWebView2Environment* environment,
                           ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoString address;
  if (FAILED(args->get_Request(request.put())) || !request ||
      FAILED(request->get_Uri(address.put()))) {
    // With no response set, the runtime carries on with the request as if there were no handler.
    return;
  }
  // An unknown path gets an answer too: the 404 is put as the response like any page, so the
  // request ends here and does not go on to the network.
  const PackagedResponse answer = packaged_response(parse_wide(address.get()));
  // SHCreateMemStream copies the bytes into a new stream and returns it with one reference, which
  // body takes over through put() and releases at the end.
  ComPtr<IStream> body;
  *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                    static_cast<UINT>(answer.body.size()));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), answer.status,
                                                       answer.reason.c_str(),
                                                       answer.headers.c_str(), response.put()))) {
    args->put_Response(response.get());
  }
}

std::optional<std::string> utf8_folder(REFKNOWNFOLDERID id) {
  // A folder Windows does not give stays nullopt; it does not become an empty path.
  const auto folder = known_folder(id);
  return folder ? std::optional(to_utf8(folder->native())) : std::nullopt;
}

// The interruptions the runtime takes up again by itself, without our asking
// (ICoreWebView2DownloadOperation::get_CanResume); any other is the end.
bool resumes_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
         reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

// Folds the runtime's state and interrupt reason into one stage. An interruption for
// FILE_TOO_SHORT, for example, gives paused, because the runtime goes on by itself, while one for
// USER_CANCELED gives interrupted.
DownloadStage download_stage(ICoreWebView2DownloadOperation* operation) {
  // Preset so that a failed get_State reads as still running, not as an end.
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  operation->get_State(&state);
  switch (state) {
  case COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED:
    return DownloadStage::completed;
  case COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED:
    // A reason that cannot be read counts as the end of the download.
    return SUCCEEDED(operation->get_InterruptReason(&reason)) && resumes_itself(reason)
               ? DownloadStage::paused
               : DownloadStage::interrupted;
  default:
    return DownloadStage::running;
  }
}

// `claimed`: the empty file that holds the name for this download, if any.
void watch_download(ICoreWebView2DownloadOperation* download, Toolkit& toolkit,
                    std::optional<std::filesystem::path> claimed) {
  // Shared, so that copies of the handler report to the same watch, which lives as long as the
  // last of them.
  auto watch = std::make_shared<DownloadWatch>(std::move(claimed));
  auto changed = [&toolkit, watch](ICoreWebView2DownloadOperation* operation,
                                   IUnknown*) -> HRESULT {
    const DownloadStage stage = download_stage(operation);
    CoString path;
    // Stays empty unless the download completed and the runtime names a non-empty path; the stage
    // is reported either way.
    std::optional<std::string> saved;
    if (stage == DownloadStage::completed && SUCCEEDED(operation->get_ResultFilePath(path.put())) &&
        *path.get() != L'\0') {
      saved = to_utf8(path.get());
    }
    watch->report(toolkit, stage, saved);
    return S_OK;
  };
  // The token is not kept: the handler is not removed here and stays with the download operation.
  EventRegistrationToken token{};
  download->add_StateChanged(ZV_HANDLER(ICoreWebView2StateChangedEventHandler, changed).get(),
                             &token);
}

void on_download_starting(Toolkit& toolkit, ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> download;
  CoString proposed;
  CoString address;
  args->get_DownloadOperation(download.put());
  args->get_ResultFilePath(proposed.put());
  if (download) {
    download->get_Uri(address.put());
  }
  // Only the file name of the runtime's proposal is used: a proposed C:\Temp\report.pdf passes on
  // report.pdf, and the folder comes from machine_download_folder.
  const auto destination =
      claim_download(machine_download_folder(),
                     {to_utf8(address.get()),
                      to_utf8(std::filesystem::path(proposed.get()).filename().native()), "", ""});
  // Our toast is the only notice; the runtime's own panel stays closed.
  args->put_Handled(TRUE);
  if (!destination) {
    args->put_Cancel(TRUE); // the runtime would replace the file at the plain name
  } else {
    // The runtime replaces the empty file claimed for this download.
    args->put_ResultFilePath(destination->c_str());
  }
  // Watched after a cancel as well: the watch then has no claimed file, but still passes on the
  // states the operation reports.
  if (download) {
    watch_download(download.get(), toolkit, destination);
  }
}

} // namespace

// The sources are gathered anew on each call, so a Downloads folder moved while the program runs
// counts from the next download on.
std::filesystem::path machine_download_folder() {
  std::error_code error;
  // This overload reports failure through the error code and does not throw; the path is then
  // empty, and an empty string is passed on.
  const auto temp = std::filesystem::temp_directory_path(error);
  const DownloadFolderSources sources{process_env(), utf8_folder(FOLDERID_Downloads),
                                      utf8_folder(FOLDERID_Profile), to_utf8(temp.native())};
  return download_folder(sources);
}

void install_page_hooks(ICoreWebView2* view, ICoreWebView2Environment* environment,
                        Toolkit& toolkit, const ShellRef& shell,
                        std::function<void(HRESULT)> script_added) {
  // Read once and copied into the handlers; without a shell record the default engine port stands
  // in.
  const std::uint16_t port = shell ? shell->tuning.port : ENGINE_PORT;
  // Each registration below overwrites the token, as no handler is removed one by one: they last
  // as long as the view.
  EventRegistrationToken token{};
  auto added = [script_added](HRESULT result, LPCWSTR) {
    script_added(result);
    return S_OK;
  };
  const HRESULT adding = view->AddScriptToExecuteOnDocumentCreated(
      to_wide(page_script(port)).c_str(),
      ZV_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, added).get());
  // When the call itself fails, no completion follows, so the outcome is told here. This keeps the
  // promise that script_added hears of it once.
  if (FAILED(adding)) {
    script_added(adding);
  }
  // Top-level navigations only: frames have events of their own, left alone.
  auto navigation = [&toolkit, shell, port](ICoreWebView2*,
                                            ICoreWebView2NavigationStartingEventArgs* args) {
    on_navigation_starting(toolkit, shell, port, args);
    return S_OK;
  };
  view->add_NavigationStarting(
      ZV_HANDLER(ICoreWebView2NavigationStartingEventHandler, navigation).get(), &token);
  auto new_window = [&toolkit, port](ICoreWebView2*,
                                     ICoreWebView2NewWindowRequestedEventArgs* args) {
    on_new_window(toolkit, port, args);
    return S_OK;
  };
  view->add_NewWindowRequested(
      ZV_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, new_window).get(), &token);
  install_bridge(view, toolkit, shell);
  // A top-level navigation to another program's scheme ends at the hook
  // above, which never lets one through (mailto goes to the opener from
  // there): a launch that reaches the runtime's own event comes from a frame,
  // and no frame may start another program.
  if (auto launches = ComPtr<ICoreWebView2>(view).query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    launches->add_LaunchingExternalUriScheme(
        ZV_HANDLER(ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                   [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                     // Cancelling also keeps the runtime from showing its own question about
                     // opening the other program.
                     args->put_Cancel(TRUE);
                     return S_OK;
                   })
            .get(),
        &token);
  }

  const std::wstring packaged_origin =
      to_wide(std::string(PACKAGED_SCHEME) + "://" + std::string(PACKAGED_HOST) + "/*");
  view->AddWebResourceRequestedFilter(packaged_origin.c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // The handler captures this reference, which keeps the environment alive for as long as requests
  // may need a response made from it.
  ComPtr<ICoreWebView2Environment> env(environment);
  view->add_WebResourceRequested(
      ZV_HANDLER(ICoreWebView2WebResourceRequestedEventHandler,
                 [env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                   on_resource_requested(env.get(), args);
                   return S_OK;
                 })
          .get(),
      &token);

  // The download event belongs to a later interface of the view; a runtime without it keeps its
  // own download handling.
  if (auto downloads = ComPtr<ICoreWebView2>(view).query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    downloads->add_DownloadStarting(
        ZV_HANDLER(ICoreWebView2DownloadStartingEventHandler,
                   [&toolkit](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                     on_download_starting(toolkit, args);
                     return S_OK;
                   })
            .get(),
        &token);
  }
}

} // namespace zv::win32
