/*
 * Decides the web view's permission requests and brings the main window forward when a
 * notification is clicked. Each request is reduced to a Permission and put to answer_permission
 * together with the remembered answers; the result is an immediate allow or deny, or a dialog
 * whose response settles the request later. Allow and Block are recorded in a shared Prompts
 * object and saved to the file, so the next request sees them. The same answers tell WebKit which
 * origins may show notifications. The file is loaded before the signals are connected, so no
 * handler runs against answers that are still to be read.
 */
#include "desktop/gtk/permission_prompt.h"

#include <cstdio>
#include <string>

#include "app/main_window.h"
#include "desktop/gtk/url.h"
#include "page/permissions.h"

namespace zv::gtk {
namespace {

// The state behind all the signal handlers, which receive it as their data pointer.
struct Prompts {
  GtkWindow* window = nullptr;
  Toolkit* toolkit = nullptr;
  std::filesystem::path file;
  // False when the file could not be read: it is not written over.
  bool file_usable = true;
  // Keyed by origin, then by permission name; true means allowed.
  PermissionAnswers answers;
  std::uint16_t port = ENGINE_PORT;
};

// Tests the request's run-time type; whatever matches none of the tests falls through to other.
Permission kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    return Permission::notifications;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    return Permission::geolocation;
  }
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Sharing the screen is not asked for: it needs a picker of its own.
    if (webkit_user_media_permission_is_for_display_device(media)) {
      return Permission::other;
    }
    // One request can cover both devices: audio and video together give camera_and_microphone,
    // video alone gives camera, and neither gives other.
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    return audio && video ? Permission::camera_and_microphone
           : video        ? Permission::camera
           : audio        ? Permission::microphone
                          : Permission::other;
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    return Permission::clipboard_read;
  }
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    return Permission::pointer_lock;
  }
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    return Permission::protected_media;
  }
  // Device labels, storage access for frames, media plug-ins.
  return Permission::other;
}

void answer(WebKitPermissionRequest* request, bool allowed) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

void remember(Prompts& prompts, const std::string& origin, Permission kind, bool allowed) {
  // Memory is updated before the file is tried, so the answer counts for later requests even if
  // saving fails. A second answer for the same origin and kind replaces the first.
  prompts.answers[origin][std::string(permission_name(kind))] = allowed;
  if (!prompts.file_usable) {
    return;
  }
  if (const auto failed = save_permission_answers(prompts.file, prompts.answers)) {
    std::fprintf(stderr, "Zorvane Desktop: the answer is kept until the program ends: %s\n",
                 failed->description.c_str());
  }
}

// What the dialog's response handler needs after ask has returned. It is allocated per dialog and
// deleted by that handler.
struct Question {
  Prompts* prompts;
  WebKitPermissionRequest* request;
  std::string origin;
  Permission kind;
};

void ask(Prompts& prompts, WebKitPermissionRequest* request, const Url& requester,
         Permission kind) {
  const std::string question = permission_question(requester, kind);
  // The question goes in as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      prompts.window, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Zorvane Workspace");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "The answer is remembered for this site. To be asked again, delete the file "
      "permissions.json in the program's configuration folder.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Block", GTK_RESPONSE_REJECT, "Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter on the untouched dialog blocks instead of allowing.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The answer comes after the permission-request handler has returned, so the request needs a
  // reference of its own until then.
  auto* asked = new Question{&prompts, WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                             origin_of(requester), kind};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     auto* asked = static_cast<Question*>(data);
                     // Closing the dialog gives another response code, which counts as a refusal
                     // here but is not remembered below.
                     const bool allowed = response == GTK_RESPONSE_ACCEPT;
                     answer(asked->request, allowed);
                     // Closed without an answer: refused now, asked again next time.
                     if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
                       remember(*asked->prompts, asked->origin, asked->kind, allowed);
                     }
                     g_object_unref(asked->request);
                     delete asked;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   asked);
  // Returns at once: the dialog is modal to the user, but no nested loop runs, and the response
  // arrives through the main loop.
  gtk_widget_show(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto& prompts = *static_cast<Prompts*>(data);
  // WebKitGTK names no frame for a request: the committed top-level page is
  // the one that asks. Frames are kept out by WebKit itself (see the tests).
  const auto top = parse_url(webkit_web_view_get_uri(view));
  const Permission kind = kind_of(request);
  const PermissionRequest asked{kind, top, top};
  switch (answer_permission(asked, prompts.answers, prompts.port)) {
  case PermissionAnswer::allow:
    answer(request, true);
    break;
  case PermissionAnswer::deny:
    answer(request, false);
    break;
  case PermissionAnswer::ask:
    ask(prompts, request, *top, kind);
    break;
  }
  // The request counts as handled even while its dialog is still open; with FALSE, WebKit's
  // default handling would deny it.
  return TRUE;
}

// Notifications the engine was allowed before: the page finds them granted
// at once, as it left them.
void tell_webkit_the_notification_answers(const PermissionAnswers& answers) {
  // Built afresh from the current answers at each call, so answers given since the start are
  // included.
  GList* allowed = nullptr;
  GList* refused = nullptr;
  const std::string name(permission_name(Permission::notifications));
  for (const auto& [origin, entries] : answers) {
    const auto found = entries.find(name);
    // An origin with only a camera answer, say, goes into neither list, so WebKit is told nothing
    // about it.
    if (found == entries.end()) {
      continue;
    }
    WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str());
    if (found->second) {
      allowed = g_list_prepend(allowed, security);
    } else {
      refused = g_list_prepend(refused, security);
    }
  }
  webkit_web_context_initialize_notification_permissions(webkit_web_context_get_default(), allowed,
                                                         refused);
  // Frees the list nodes and drops the reference held on each origin.
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  // Connected for each notification, as each is an object of its own. The click may come much
  // later; the Prompts it uses is still there.
  g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
                     show_main_window(*static_cast<Prompts*>(data)->toolkit);
                   }),
                   data);
  // WebKit itself hands it to the desktop's notification service.
  return FALSE;
}

} // namespace

void answer_permission_requests(WebKitWebView* view, GtkWindow* window, Toolkit& toolkit,
                                const std::filesystem::path& file, std::uint16_t port) {
  // Lives as long as the program: the window is never destroyed.
  auto* prompts = new Prompts{window, &toolkit, file, true, {}, port};
  auto loaded = load_permission_answers(file);
  if (loaded) {
    prompts->answers = std::move(*loaded);
  } else {
    // The answers stay empty and remember stops saving, so the unread file keeps its contents.
    prompts->file_usable = false;
    std::fprintf(stderr, "Zorvane Desktop: %s\n", loaded.error().description.c_str());
  }
  // Asked for when WebKit starts the page's process.
  g_signal_connect_swapped(
      webkit_web_context_get_default(), "initialize-notification-permissions",
      G_CALLBACK(+[](Prompts* prompts) { tell_webkit_the_notification_answers(prompts->answers); }),
      prompts);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), prompts);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), prompts);
}

} // namespace zv::gtk
