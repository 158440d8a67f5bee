#include "desktop/gtk/page_hooks.h"

#include <cerrno>
#include <deque>
#include <set>
#include <string>

#include <sys/random.h>

#include "desktop/gtk/page_guard.h"
#include "desktop/gtk/url.h"
#include "page/download_flow.h"
#include "page/downloads.h"
#include "page/link_script.h"
#include "page/navigation.h"
#include "page/new_window.h"

namespace zv::gtk {
namespace {

// What the hooks share with their callbacks; lives as long as the view.
struct Hooks {
  WebKitWebView* view = nullptr;
  Toolkit* toolkit = nullptr;
  std::uint16_t port = ENGINE_PORT;
  ShellRef shell;
  // Web addresses leaving the shell whose frame is not yet known.
  std::set<std::string> pending;
  // Put by the link script into its external-open sentinels; see below.
  std::string opener_key;
  // The download attributes of the links last followed, by address, as the
  // page wrote them; see DOWNLOAD_NAME_SCRIPT.
  std::deque<std::pair<std::string, std::string>> download_names;
};

constexpr const char* DOWNLOAD_NAME_HANDLER = "zvDownloadName";
constexpr std::size_t DOWNLOAD_NAMES_KEPT = 16;

// WebKit cleans a link's download attribute before the shell sees the name
// (".env" arrives as "env"), so the page tells the name as written when a
// link with one is followed: clicked, or clicked by a script, attached to
// the page or not (saving a blob). The attribute counts only where WebKit
// heeds it: the page's own origin, blob: and data:.
constexpr const char* DOWNLOAD_NAME_SCRIPT = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zvDownloadName;
  if (!channel) return;
  const tell = (link) => {
    try {
      if (!(link instanceof HTMLAnchorElement || link instanceof HTMLAreaElement)) return;
      const name = link.getAttribute('download');
      const address = link.href;
      const own = /^(blob|data):/.test(address) || new URL(address).origin === location.origin;
      if (name && own) channel.postMessage([address, name]);
    } catch (error) {}
  };
  addEventListener('click', (event) => {
    if (event.target instanceof Element) tell(event.target.closest('a[download], area[download]'));
  }, true);
  const click = HTMLElement.prototype.click;
  HTMLElement.prototype.click = function () {
    if (!this.isConnected) tell(this);
    return click.apply(this, arguments);
  };
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    if (event && event.type === 'click' && this instanceof Node && !this.isConnected) tell(this);
    return dispatch.apply(this, arguments);
  };
})();)JS";

// Random, so that no frame can guess it; hex, so that it stays a path as is.
std::string random_key() {
  unsigned char bytes[16] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      return {}; // then only the Referer vouches for a sentinel
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    key += DIGITS[byte >> 4];
    key += DIGITS[byte & 15];
  }
  return key;
}

// Whether a navigation to a sentinel came from the window's own document.
// Frames' navigations reach the policy like the top level's, with nothing in
// WebKitGTK to tell them apart before they run.
// - The link script, injected into the top-level document alone, puts the
//   opener key into its external-open sentinels; no frame can read it, not
//   even a sandboxed one of the engine's own address. Only those open.
// - The engine's page sets the title-bar colour by a theme sentinel of its
//   own, which carries no key. WebKit names the document that asked in its
//   Referer, which no page can forge: a frame of another site names its own
//   site and is ignored. A page's referrer policy may leave the Referer out
//   (helmet's default is "no-referrer"); the colour is then taken whoever
//   asked, for a colour is all a frame could change with it.
bool asked_by_the_top_document(const Hooks& hooks, const Url& address, WebKitURIRequest* request) {
  if (address.host == OPEN_SENTINEL_HOST && !hooks.opener_key.empty()) {
    return address.path == "/" + hooks.opener_key;
  }
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referer =
      headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referer == nullptr || *referer == '\0') {
    return address.host == THEME_SENTINEL_HOST;
  }
  const auto window = hooks.toolkit->find_window(MAIN_WINDOW);
  const auto asker = parse_url(referer);
  const auto top = window ? window->current_url() : std::nullopt;
  return asker && top && same_origin(*asker, *top);
}

bool is_sentinel(const Url& address) {
  return address.host == OPEN_SENTINEL_HOST || address.host == THEME_SENTINEL_HOST;
}

void decide_new_window(Hooks& hooks, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  request_new_window(
      *hooks.toolkit,
      parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))),
      webkit_navigation_action_is_user_gesture(action) != FALSE, hooks.port);
  webkit_policy_decision_ignore(decision);
}

// Only when the page guard is missing does a top-level response from
// outside get this far. False leaves the web view its own choice: show, or
// download.
bool decide_response(Hooks& hooks, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const auto address =
      parse_url(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
  if (address) {
    hooks.pending.erase(address->text);
  }
  if (address && webkit_response_policy_decision_is_main_frame_main_resource(response) &&
      leaves_the_shell(*address, hooks.port)) {
    allow_navigation(*hooks.toolkit, *address, hooks.port);
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

// Alt+Left, the mouse's back button and the page's history.back() arrive as
// steps through the history, which have a rule of their own.
bool allow_top_level(Hooks& hooks, WebKitNavigationAction* action, const Url& address) {
  if (hooks.shell &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
    return allow_history_step(*hooks.toolkit, address, *hooks.shell);
  }
  return allow_navigation(*hooks.toolkit, address, hooks.port);
}

void decide_navigation(Hooks& hooks, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const auto address = parse_url(webkit_uri_request_get_uri(request));
  if (!address) {
    webkit_policy_decision_ignore(decision);
  } else if (is_sentinel(*address)) {
    if (asked_by_the_top_document(hooks, *address, request)) {
      allow_navigation(*hooks.toolkit, *address, hooks.port);
    }
    webkit_policy_decision_ignore(decision);
  } else if (leaves_the_shell(*address, hooks.port) || address->scheme == "mailto") {
    // A frame's loads in place (a mail address just fails there). The top
    // level's is stopped by the page guard before it is sent, or fails
    // like a mail address, and its failure hands it on.
    hooks.pending.insert(address->text);
    webkit_policy_decision_use(decision);
  } else if (allow_top_level(hooks, action, *address)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& hooks = *static_cast<Hooks*>(data);
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    decide_new_window(hooks, decision);
    return TRUE;
  case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    return decide_response(hooks, decision) ? TRUE : FALSE;
  default:
    decide_navigation(hooks, decision);
    return TRUE;
  }
}

// Only the main frame's loads fail here. One that was let through above and
// stopped by the page guard, or that failed without a response (no network,
// no such host, a mail address), is handed on without an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing, GError*, gpointer data) {
  auto& hooks = *static_cast<Hooks*>(data);
  std::string_view text = failing != nullptr ? failing : "";
  const std::string stopped = std::string(STOPPED_SCHEME) + ":";
  if (text.starts_with(stopped)) {
    text.remove_prefix(stopped.size());
  }
  const auto address = parse_url(std::string(text).c_str());
  if (!address || hooks.pending.erase(address->text) == 0) {
    return FALSE;
  }
  allow_navigation(*hooks.toolkit, *address, hooks.port);
  return TRUE;
}

std::string path_of(const char* destination) {
  if (destination == nullptr) {
    return {};
  }
  if (g_str_has_prefix(destination, "file:")) {
    char* path = g_filename_from_uri(destination, nullptr, nullptr);
    std::string result = path != nullptr ? path : "";
    g_free(path);
    return result;
  }
  return destination;
}

// The filename of the response's Content-Disposition (libsoup decodes a
// filename* and keeps the last path component), empty without one.
std::string disposition_name(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers =
      response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  if (headers == nullptr ||
      !soup_message_headers_get_content_disposition(headers, &disposition, &params)) {
    return {};
  }
  const auto* name = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
  std::string result = name != nullptr ? name : "";
  g_free(disposition);
  g_hash_table_destroy(params);
  return result;
}

std::string take_attribute_name(Hooks& hooks, const std::string& address) {
  for (auto it = hooks.download_names.rbegin(); it != hooks.download_names.rend(); ++it) {
    if (it->first == address) {
      std::string name = std::move(it->second);
      hooks.download_names.erase(std::next(it).base());
      return name;
    }
  }
  return {};
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const char* request_address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string address = request_address != nullptr ? request_address : "";
  const auto destination =
      claim_download(machine_download_folder(),
                     {address, suggested != nullptr ? suggested : "", disposition_name(download),
                      take_attribute_name(*static_cast<Hooks*>(data), address)});
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The destination is the empty file claimed for this download alone. Told
  // not to replace a file, WebKit would fail on it and then delete it.
  webkit_download_set_allow_overwrite(download, TRUE);
  char* uri = g_filename_to_uri(destination->c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    // Without a destination WebKit would wait for ever.
    discard_unfinished_download(*destination);
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// Connected with the view as its object, so it goes when the view goes.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  if (webkit_download_get_web_view(download) != view) {
    return;
  }
  gpointer data = g_object_get_data(G_OBJECT(view), "zv-page-hooks");
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* failed, GError*, gpointer) {
                     g_object_set_data(G_OBJECT(failed), "zv-failed", GINT_TO_POINTER(1));
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* done, gpointer data) {
                     // The destination is always the name claimed for it.
                     const std::string saved = path_of(webkit_download_get_destination(done));
                     const auto path = saved.empty() ? std::nullopt : std::optional(saved);
                     end_download(
                         *static_cast<Hooks*>(data)->toolkit,
                         {g_object_get_data(G_OBJECT(done), "zv-failed") == nullptr, path, path});
                   }),
                   data);
}

void add_download_names(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* names =
      webkit_user_script_new(DOWNLOAD_NAME_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, names);
  webkit_user_script_unref(names);
  webkit_user_content_manager_register_script_message_handler(content, DOWNLOAD_NAME_HANDLER);
  // Only a name travels this way, and any page could give any name by its
  // own download attribute as well.
  g_signal_connect_object(
      content, "script-message-received::zvDownloadName",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
        JSCValue* message = webkit_javascript_result_get_js_value(result);
        auto* hooks = static_cast<Hooks*>(g_object_get_data(G_OBJECT(view), "zv-page-hooks"));
        if (hooks == nullptr || !jsc_value_is_array(message)) {
          return;
        }
        JSCValue* address = jsc_value_object_get_property_at_index(message, 0);
        JSCValue* name = jsc_value_object_get_property_at_index(message, 1);
        if (jsc_value_is_string(address) && jsc_value_is_string(name)) {
          char* address_text = jsc_value_to_string(address);
          char* name_text = jsc_value_to_string(name);
          hooks->download_names.emplace_back(address_text, name_text);
          g_free(address_text);
          g_free(name_text);
          if (hooks->download_names.size() > DOWNLOAD_NAMES_KEPT) {
            hooks->download_names.pop_front();
          }
        }
        g_object_unref(address);
        g_object_unref(name);
      }),
      view, GConnectFlags(0));
}

} // namespace

std::filesystem::path machine_download_folder() {
  const char* user_folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return download_folder(
      {process_env(),
       user_folder != nullptr ? std::optional<std::string>(user_folder) : std::nullopt,
       std::string(g_get_home_dir()), std::string(g_get_tmp_dir())});
}

void install_page_hooks(WebKitWebView* view, Toolkit& toolkit, std::uint16_t port, ShellRef shell) {
  auto* hooks = new Hooks{view, &toolkit, port, std::move(shell), {}, random_key(), {}};
  g_object_set_data_full(G_OBJECT(view), "zv-page-hooks", hooks,
                         [](gpointer data) { delete static_cast<Hooks*>(data); });

  WebKitUserScript* links = webkit_user_script_new(
      link_script(hooks->port, hooks->opener_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), links);
  webkit_user_script_unref(links);
  add_download_names(view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), hooks);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), hooks);
  // window.open that reaches the web view's own function opens nothing.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started",
                          G_CALLBACK(on_download_started), view, GConnectFlags(0));
}

} // namespace zv::gtk
