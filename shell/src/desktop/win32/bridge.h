#pragma once
// The native side of the page bridge over WebView2's web messages; the
// page's side is in page_script.h. The channel has no replies of its own, so
// each request carries a number that its answer takes back. UI thread.

#include "desktop/win32/win32.h"

#include "WebView2.h"
#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv::win32 {

void install_bridge(ICoreWebView2* view, Toolkit& toolkit, ShellRef shell);

} // namespace zv::win32
