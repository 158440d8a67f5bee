#include "desktop/gtk/page_process.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app/page_recovery.h"
#include "identity/pages.h"

namespace zv::gtk {
namespace {

constexpr const char* WATCH_KEY = "zv-page-watch";

struct PageWatch {
  GtkWindow* window;
  WebKitWebView* view;
  PageRecovery recovery;
  // In the view's place while the page is left; the view is then held here.
  GtkWidget* message = nullptr;
  // The page to show again: the view's last address. The view forgets it
  // soon after a process that dies before its page has committed.
  std::string address;
};

struct StoppedMessage {
  GtkWidget* box;
  GtkWidget* try_again;
};

const char* cause(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                            : "it crashed";
}

void load_again(PageWatch* watch) {
  if (watch->address.empty()) {
    watch->address = SPLASH_URL;
  }
  webkit_web_view_load_uri(watch->view, watch->address.c_str());
}

// The view back in the window in the message's place, if it was left.
void bring_back(PageWatch* watch) {
  page_try_again(watch->recovery);
  if (watch->message == nullptr) {
    return;
  }
  // Inside Try again's own click: GTK keeps the button alive until it returns.
  gtk_container_remove(GTK_CONTAINER(watch->window), watch->message);
  watch->message = nullptr;
  gtk_container_add(GTK_CONTAINER(watch->window), GTK_WIDGET(watch->view));
  g_object_unref(watch->view);
  gtk_widget_grab_focus(GTK_WIDGET(watch->view));
}

void try_again(PageWatch* watch) {
  bring_back(watch);
  load_again(watch);
}

StoppedMessage stopped_message(PageWatch* watch) {
  const std::string text(PAGE_STOPPED_TEXT);
  const std::string button_text(PAGE_TRY_AGAIN_TEXT);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  GtkWidget* button = gtk_button_new_with_label(button_text.c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect_swapped(button, "clicked", G_CALLBACK(try_again), watch);

  GtkWidget* centred = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_valign(centred, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(centred, TRUE);
  gtk_widget_set_margin_start(centred, 24);
  gtk_widget_set_margin_end(centred, 24);
  gtk_box_pack_start(GTK_BOX(centred), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(centred), button, FALSE, FALSE, 0);

  // The window keeps the view's least size while the message stands in.
  GtkWidget* message = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  int width = -1;
  int height = -1;
  gtk_widget_get_size_request(GTK_WIDGET(watch->view), &width, &height);
  gtk_widget_set_size_request(message, width, height);
  gtk_box_pack_start(GTK_BOX(message), centred, TRUE, TRUE, 0);
  return {message, button};
}

void leave_page(PageWatch* watch) {
  g_object_ref(watch->view);
  gtk_container_remove(GTK_CONTAINER(watch->window), GTK_WIDGET(watch->view));
  const StoppedMessage message = stopped_message(watch);
  watch->message = message.box;
  gtk_container_add(GTK_CONTAINER(watch->window), message.box);
  gtk_widget_show_all(message.box);
  // Enter or Space asks for another try.
  gtk_widget_grab_focus(message.try_again);
}

void ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, PageWatch* watch) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    return; // ended by us, at quit
  }
  switch (page_process_ended(watch->recovery, PageRecovery::Clock::now())) {
  case PageEndAction::reload:
    std::fprintf(stderr,
                 "Zorvane Desktop: the page's process ended (%s); loading the page again.\n",
                 cause(reason));
    load_again(watch);
    break;
  case PageEndAction::give_up:
    std::fprintf(stderr,
                 "Zorvane Desktop: the page's process ended (%s) and keeps ending; the window "
                 "shows a message until Try again is pressed.\n",
                 cause(reason));
    leave_page(watch);
    break;
  case PageEndAction::still_left:
    std::fprintf(stderr, "Zorvane Desktop: the page's process ended (%s) again.\n", cause(reason));
    break;
  }
}

} // namespace

void watch_page_process(GtkWindow* window, WebKitWebView* view) {
  auto* watch = new PageWatch{window, view, {}, nullptr, {}};
  g_object_set_data(G_OBJECT(view), WATCH_KEY, watch);
  g_signal_connect_swapped(view, "notify::uri", G_CALLBACK(+[](PageWatch* watch) {
                             const char* shown = webkit_web_view_get_uri(watch->view);
                             if (shown != nullptr && *shown != '\0') {
                               watch->address = shown;
                             }
                           }),
                           watch);
  // The watch goes with the view; a view held out of a window that goes
  // first is let go with it.
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(ended), watch,
      +[](gpointer data, GClosure*) { delete static_cast<PageWatch*>(data); }, GConnectFlags{});
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](PageWatch* watch) {
                             if (std::exchange(watch->message, nullptr) != nullptr) {
                               g_object_unref(watch->view); // frees the watch
                             }
                           }),
                           watch);
}

void new_page_try(WebKitWebView* view) {
  if (auto* watch = static_cast<PageWatch*>(g_object_get_data(G_OBJECT(view), WATCH_KEY))) {
    bring_back(watch);
  }
}

} // namespace zv::gtk
