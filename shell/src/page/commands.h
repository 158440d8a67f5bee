#pragma once
// The page commands: shell_status, shell_open, shell_retry. Called on the UI
// thread by the backend's page bridge with the committed top-level document
// that sent the command; only a packaged one is answered, so the engine's
// page, a frame inside it, or a page on its way out cannot drive them.

#include <string>
#include <string_view>

#include "app/toolkit.h"
#include "engine/shell.h"
#include "identity/pages.h"

namespace zv {

constexpr std::string_view PRODUCT_DOWNLOAD_URL = "https://zorvane.merrowdale.com/download";
constexpr std::string_view NODE_DOWNLOAD_URL = "https://nodejs.org/en/download";

struct CommandReply {
  bool ok = false;
  std::string text; // JSON result when ok, else the error message
};

// `arguments` is the JSON text the page passed (may be empty or "null").
CommandReply run_page_command(Toolkit& app, const ShellRef& shell,
                              const std::optional<Url>& top_level_page, std::string_view name,
                              std::string_view arguments);

// The address shell_open hands to the system opener.
std::string_view download_page_for(std::string_view what);

} // namespace zv
