#pragma once
// The main window's page hooks: the link script, the navigation policy for
// top-level navigations, no new windows, and downloads into the Downloads
// folder with a notice on the page. UI thread.

#include <filesystem>
#include <webkit2/webkit2.h>

#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv::gtk {

// `port`: the engine's; `shell`: the record the program runs with, whose
// stage decides the steps through the history.
void install_page_hooks(WebKitWebView* view, Toolkit& toolkit, std::uint16_t port, ShellRef shell);

// Where a download would land now; any thread.
std::filesystem::path machine_download_folder();

} // namespace zv::gtk
