#pragma once
// The page's processes ending or hanging, as the runtime reports them: the
// page is loaded again, or the web view made again, unless that keeps
// happening; a page that stays unresponsive is asked about. What needs the
// user is posted to the main window, to be done after the runtime's event has
// returned. UI thread only.

#include "desktop/win32/win32.h"

#include "WebView2.h"
#include "app/page_recovery.h"

namespace zv::win32 {

// Posted to the main window when the page's process keeps ending; the window
// asks the user, after the runtime's event has returned, and may try again.
constexpr UINT PAGE_KEEPS_STOPPING = WM_APP + 4;

// Posted to the main window when the page has stayed unresponsive past the
// limit: the window asks the user whether to reload it, after the event.
constexpr UINT PAGE_NOT_RESPONDING = WM_APP + 6;

// Posted to the main window when the runtime's own browser process has ended:
// the web view ended with it, and is made afresh once the event has returned.
constexpr UINT WEB_VIEW_ENDED = WM_APP + 5;

// Once for each new view in `window`. `recovery` and `ended` (set when the
// browser process has ended and the web view with it) belong to the web view
// that holds the view, and outlive the view's handlers.
void watch_page_processes(ICoreWebView2* view, HWND window, PageRecovery& recovery, bool& ended);

} // namespace zv::win32
