#include "desktop/gtk/ui_thread.h"

#include <glib.h>
#include <unistd.h>

namespace zv::gtk {
namespace {

// GTK runs on the process's first thread.
bool on_ui_thread() {
  return ::gettid() == ::getpid();
}

} // namespace

void run_on_ui(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  // Always queued, never run here: g_main_context_invoke would run the work
  // on this thread whenever the loop does not hold the context at that
  // moment, as before the application runs or after it has returned.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

} // namespace zv::gtk
