#include "desktop/gtk/web_context.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace zv::gtk {
namespace {

// Sets `name` unless the user already has; true when it was set here.
bool set_unless_given(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) {
    return false;
  }
  return g_setenv(name, value, TRUE);
}

} // namespace

bool has_gpu_render_node() {
  // Looked at once: the switches set before the toolkit starts and the
  // view's acceleration policy must follow the same answer.
  static const bool found = [] {
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry->path().filename().string().starts_with("renderD")) {
        return true;
      }
    }
    return false;
  }();
  return found;
}

NoGpuSwitches::NoGpuSwitches(bool gpu) {
  if (gpu) {
    return;
  }
  // Each of these, left alone, opens an EGL or GLX display in the program:
  // Mesa's software driver and libLLVM, about 120 ms of the start and 20 MiB
  // for as long as the program runs, to draw nothing with. The page is
  // painted on the CPU anyway (see the view's acceleration policy).
  struct Switch {
    const char* name;
    const char* value;
  };
  static constexpr Switch SWITCHES[] = {
      // GTK's look at the GLX visuals when it starts.
      {"GDK_GL", "disable"},
      // WebKit's probe for its DMA-BUF renderer when the context is made.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // WebKit's search for the GPU's render node when it launches the
      // page's process. There is none; a path that names no device says so.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none"},
  };
  for (const auto& [name, value] : SWITCHES) {
    if (set_unless_given(name, value)) {
      set_.push_back(name);
    }
  }
}

NoGpuSwitches::~NoGpuSwitches() {
  for (const char* name : set_) {
    g_unsetenv(name);
  }
}

WebKitWebContext* make_web_context() {
  // The memory-pressure monitor wakes every five seconds for the life of the
  // program and reads /proc/meminfo a byte at a time, so that the page's
  // process may drop caches that one small page hardly has.
  constexpr const char* NO_MEMORY_MONITOR = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
  const bool own = set_unless_given(NO_MEMORY_MONITOR, "1");
  WebKitWebContext* context = webkit_web_context_get_default();
  if (own) {
    g_unsetenv(NO_MEMORY_MONITOR);
  }
  return context;
}

} // namespace zv::gtk
