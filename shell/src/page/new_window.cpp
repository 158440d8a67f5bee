/*
 * Filters new-window requests, then reuses allow_navigation for its side effects; its answer is
 * dropped, as nothing here navigates.
 */
#include "page/new_window.h"

#include "page/navigation.h"

namespace zv {

void request_new_window(Toolkit& app, const std::optional<Url>& address, bool by_user,
                        std::uint16_t port) {
  if (!by_user || !address || address->host == OPEN_SENTINEL_HOST ||
      address->host == THEME_SENTINEL_HOST) {
    return;
  }
  allow_navigation(app, *address, port);
}

} // namespace zv
