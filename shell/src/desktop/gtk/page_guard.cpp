/*
 * Keeps the guard's folder and port on the web context and hands them to WebKit each time a web
 * process is about to start.
 */
#include "desktop/gtk/page_guard.h"

#include <string>
#include <webkit2/webkit2.h>

#include "desktop/gtk/startup_trace.h"
#include "platform/process.h"

namespace zv::gtk {
namespace {

struct GuardSetup {
  std::string folder;
  std::uint16_t port = 0;
};

} // namespace

std::filesystem::path page_guard_folder() {
  // Empty when the program's own file cannot be told.
  const auto program = program_file();
  return program ? program->parent_path() / ZV_PAGE_GUARD_RELATIVE : std::filesystem::path();
}

void use_page_guard(WebKitWebContext* context, const std::filesystem::path& folder,
                    std::uint16_t port) {
  // The handler connected below reads this same object, so changing the port here is enough;
  // connecting again would run it twice per process.
  if (auto* setup = static_cast<GuardSetup*>(g_object_get_data(G_OBJECT(context), "zv-guard"))) {
    setup->port = port;
    return;
  }
  auto* setup = new GuardSetup{folder.string(), port};
  // The context owns the setup and deletes it at its own end, so the handler's pointer stays
  // valid.
  g_object_set_data_full(G_OBJECT(context), "zv-guard", setup,
                         [](gpointer data) { delete static_cast<GuardSetup*>(data); });
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext* starting, gpointer data) {
                     startup_stamp("web-process-launched");
                     const auto& guard = *static_cast<GuardSetup*>(data);
                     webkit_web_context_set_web_extensions_directory(starting,
                                                                     guard.folder.c_str());
                     // The module accepts only a uint16 here and otherwise keeps its default port.
                     webkit_web_context_set_web_extensions_initialization_user_data(
                         starting, g_variant_new_uint16(guard.port));
                   }),
                   setup);
}

} // namespace zv::gtk
