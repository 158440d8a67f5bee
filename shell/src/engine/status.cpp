#include "engine/status.h"

#include <algorithm>
#include <array>

#include "app/main_window.h"
#include "util/json_literal.h"

namespace zv {

bool is_live_stage(std::string_view stage) {
  constexpr std::array live = {stage::OK, stage::STARTING, stage::RESTARTING};
  return std::find(live.begin(), live.end(), stage) != live.end();
}

Status read_status(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  return {shell.stage, shell.message};
}

std::string status_script(std::string_view stage, std::string_view message) {
  return "window.zvStatus&&window.zvStatus(" + json_string_literal(stage) + "," +
         json_string_literal(message) + ")";
}

void set_status(Toolkit& app, Shell& shell, std::string_view stage, std::string_view message) {
  {
    std::lock_guard lock(shell.mutex);
    shell.stage = stage;
    shell.message = message;
  }
  const auto window = app.find_window(MAIN_WINDOW);
  if (!window) {
    return;
  }
  // Only the splash page has the hook; any other page (the engine's, a
  // data: or blob: page, one still on its way in) must not be handed the
  // status. It waits in the record, and the splash page asks for it.
  if (!is_packaged_page(window->current_url(), app.splash_url())) {
    return;
  }
  window->evaluate_script(status_script(stage, message));
}

} // namespace zv
