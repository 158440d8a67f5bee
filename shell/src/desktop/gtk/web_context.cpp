#include "desktop/gtk/web_context.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace zv::gtk {

bool has_gpu_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) {
      return true;
    }
  }
  return false;
}

WebKitWebContext* make_web_context() {
  // The memory-pressure monitor wakes every five seconds for the life of the
  // program and reads /proc/meminfo a byte at a time, so that the page's
  // process may drop caches that one small page hardly has.
  constexpr const char* NO_MEMORY_MONITOR = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
  const bool own = g_getenv(NO_MEMORY_MONITOR) == nullptr;
  if (own) {
    g_setenv(NO_MEMORY_MONITOR, "1", TRUE);
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (own) {
    g_unsetenv(NO_MEMORY_MONITOR);
  }
  return context;
}

} // namespace zv::gtk
