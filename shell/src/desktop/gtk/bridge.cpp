#include "desktop/gtk/bridge.h"

#include <string>

#include "page/bridge.h"

namespace zv::gtk {
namespace {

// The channel answers each message itself: the request goes as text, and
// the reply settles the promise postMessage returns.
constexpr const char* TRANSPORT = R"JS((() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.zvShell;
    return channel && ((request) => channel.postMessage(JSON.stringify(request)));
  })())JS";

struct Bridge {
  Toolkit& toolkit;
  ShellRef shell;
  std::function<std::optional<Url>()> top_level_page;
};

// The raw handler is open to any script of any frame: whatever it posts is
// read as a request, and a request that is not one is told so.
std::string request_text(JSCValue* message) {
  char* text =
      jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& bridge = *static_cast<Bridge*>(data);
  const CommandReply answer =
      answer_bridge_request(bridge.toolkit, bridge.shell, bridge.top_level_page(),
                            decode_bridge_request(request_text(message)));
  if (answer.ok) {
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(message), answer.text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
  }
  return TRUE;
}

} // namespace

void install_bridge(WebKitUserContentManager* content, Toolkit& toolkit, ShellRef shell,
                    std::function<std::optional<Url>()> top_level_page) {
  // Before the page's own scripts; the native side answers only while the
  // top-level page is a packaged one.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(TRANSPORT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zvShell",
                                                                         nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::zvShell", G_CALLBACK(on_message),
      new Bridge{toolkit, std::move(shell), std::move(top_level_page)},
      [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags(0));
}

} // namespace zv::gtk
