#pragma once
// The runtime double's environment, controller, web view and settings, inside
// the double only; the handlers the web view was given, which the double's
// events call.

#include <string>
#include <vector>

#include "webview_double_args.h"

namespace zv::wtest {

struct RuntimeDouble::Handlers {
  win32::ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation;
  win32::ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  win32::ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message;
  win32::ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource;
  win32::ComPtr<ICoreWebView2SourceChangedEventHandler> source;
  win32::ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed;
  win32::ComPtr<ICoreWebView2DownloadStartingEventHandler> download;
  win32::ComPtr<ICoreWebView2LaunchingExternalUriSchemeEventHandler> launch;
  win32::ComPtr<ICoreWebView2> view;
  win32::ComPtr<detail::Download> last_download;
  // The session's history of top-level documents, and the one shown.
  std::vector<std::wstring> history;
  std::size_t at = 0;
};

namespace detail {

// A scheme the runtime hands to another program rather than load.
bool other_programs(const std::wstring& address);

// The environment CreateCoreWebView2EnvironmentWithOptions completes with.
ComPtr<ICoreWebView2Environment> make_environment(RuntimeDouble& runtime);

} // namespace detail
} // namespace zv::wtest
