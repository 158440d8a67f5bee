#include "desktop/gtk/web_context.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
  const std::vector<const char*> switches{
      // The memory-pressure monitor wakes every five seconds for the life of
      // the program and reads /proc/meminfo a byte at a time, so that the
      // page's process may drop caches that one small page hardly has.
      "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR",
  };
  std::vector<const char*> set;
  for (const char* name : switches) {
    if (g_getenv(name) == nullptr) {
      g_setenv(name, "1", TRUE);
      set.push_back(name);
    }
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  for (const char* name : set) {
    g_unsetenv(name);
  }
  return context;
}

} // namespace zv::gtk
