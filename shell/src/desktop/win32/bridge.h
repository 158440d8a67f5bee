#pragma once
// The page bridge over WebView2's web messages: `shellBridge` in the
// top-level document, and the native side that answers it. The channel has
// no replies of its own, so each request carries a number that its answer
// takes back. UI thread.

#include <string>

#include "desktop/win32/win32.h"

#include "WebView2.h"
#include "app/toolkit.h"

namespace zv::win32 {

// The page's side, for the script published before the page's own.
std::string bridge_page_script();

void install_bridge(ICoreWebView2* view, Toolkit& toolkit);

} // namespace zv::win32
