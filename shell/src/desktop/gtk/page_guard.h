#pragma once
// The page guard: a module that WebKit loads into every web process of the
// window. It stops a top-level request for an address that leaves the shell
// before it is sent (the web process is the first place that can tell a
// top-level request from a frame's), by pointing it at STOPPED_SCHEME. The
// load then fails in the main frame, and the window's load-failed hook hands
// the address on as the navigation policy says.

#include <cstdint>
#include <filesystem>
#include <string_view>

// Declared here, not included: the module includes the web process's
// headers instead, which clash with the window's.
typedef struct _WebKitWebContext WebKitWebContext;

namespace zv::gtk {

// "zorvane-stopped:" followed by the address that was stopped.
constexpr std::string_view STOPPED_SCHEME = "zorvane-stopped";

// Where the program keeps the module: the folder beside it in the build tree
// and the installed layout alike.
std::filesystem::path page_guard_folder();

// Loads the guard from `folder` into every web process `context` starts from
// now on, with the engine port it guards. The first call on a context sets
// the folder; later ones only change the port for processes still to come.
void use_page_guard(WebKitWebContext* context, const std::filesystem::path& folder,
                    std::uint16_t port);

} // namespace zv::gtk
