/*
 * Answers a page command in two steps: run_page_command first checks the page and the shell, then
 * picks a handler by exact name. Handlers report success as JSON text and failure as a plain
 * message. Only the retry leaves the calling thread, and it replies before its work is done.
 */
#include "page/commands.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "engine/launch.h"
#include "engine/status.h"

namespace zv {
namespace {

using nlohmann::json;

CommandReply fail(std::string message) {
  return {false, std::move(message)};
}

CommandReply shell_status(Shell& shell) {
  const Status status = read_status(shell);
  const json pair = json::array({status.stage, status.message});
  return {true, pair.dump(-1, ' ', false, json::error_handler_t::replace)};
}

CommandReply shell_open(Toolkit& app, std::string_view arguments) {
  const json parsed = json::parse(arguments, nullptr, false);
  // The order matters: a const json may be indexed only with a key it has, so `contains` comes
  // before the lookup.
  if (!parsed.is_object() || !parsed.contains("what") || !parsed["what"].is_string()) {
    return fail("invalid args for command shell_open: expected an object with the string `what`");
  }
  // The page's word only selects one of two fixed addresses; it is never itself opened.
  app.open_external(std::string(download_page_for(parsed["what"].get<std::string>())));
  return {true, "null"};
}

CommandReply shell_retry(Toolkit& app, const ShellRef& shell) {
  // The start decides for itself whether it is needed; the page gets its
  // answer at once and the outcome through the status pushes.
  try {
    // The thread holds its own copy of `shell` but only a reference to `app`, which must therefore
    // outlive it, since nobody joins a detached thread.
    std::thread([&app, shell] { start_engine(app, shell); }).detach();
  } catch (const std::system_error& error) {
    // No thread to be had (the system's limit): the page says so, and the
    // shell runs on.
    const std::string description = os_error_text(error.code().value());
    set_status(app, *shell, stage::ERROR, std::string(MSG_START_FAILED) + description);
    return fail(std::string(MSG_START_FAILED) + description);
  }
  return {true, "null"};
}

} // namespace

std::string_view download_page_for(std::string_view what) {
  // Anything but exactly "node" gives the product's page, an empty or misspelt word included.
  return what == "node" ? NODE_DOWNLOAD_URL : PRODUCT_DOWNLOAD_URL;
}

CommandReply run_page_command(Toolkit& app, const ShellRef& shell,
                              const std::optional<Url>& top_level_page, std::string_view name,
                              std::string_view arguments) {
  // Tested before the name, so a foreign page gets the same refusal for known and unknown
  // commands.
  if (!is_packaged_page(top_level_page, app.splash_url())) {
    return fail("page commands are answered only on the shell's own pages");
  }
  if (!shell) {
    return fail("the shell is not ready");
  }
  if (name == "shell_status") {
    return shell_status(*shell);
  }
  if (name == "shell_open") {
    return shell_open(app, arguments);
  }
  if (name == "shell_retry") {
    return shell_retry(app, shell);
  }
  return fail("unknown command " + std::string(name));
}

} // namespace zv
