#pragma once
// What a page may make the program do, wired into WebView2: the page bridge,
// the link script, the navigation and new-window hooks, the packaged host and
// the downloads. UI thread only; every hook hands its decision to the core.

#include "desktop/win32/win32.h"

#include <filesystem>
#include <functional>

#include "WebView2.h"
#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv::win32 {

// Where a download would land now; any thread.
std::filesystem::path machine_download_folder();

// `shell`: the record the program runs with; its port is the engine's.
// The runtime takes the page script later: `script_added` is told, once, of
// its outcome, and only documents made after that have the bridge.
void install_page_hooks(ICoreWebView2* view, ICoreWebView2Environment* environment,
                        Toolkit& toolkit, const ShellRef& shell,
                        std::function<void(HRESULT)> script_added);

} // namespace zv::win32
