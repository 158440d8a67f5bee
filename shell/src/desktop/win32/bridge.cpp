#include "desktop/win32/bridge.h"

#include "desktop/win32/com.h"
#include "desktop/win32/url.h"
#include "page/bridge.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

// One promise per request, settled by the reply that carries its number.
constexpr const char* TRANSPORT = R"JS((() => {
    const view = window.chrome && window.chrome.webview;
    if (!view) return null;
    const pending = new Map();
    let last = 0;
    view.addEventListener('message', (event) => {
      const reply = event.data;
      if (!reply || typeof reply !== 'object' || !pending.has(reply.zvReply)) return;
      const settle = pending.get(reply.zvReply);
      pending.delete(reply.zvReply);
      if (reply.ok) settle.resolve(reply.value); else settle.reject(new Error(reply.error));
    });
    return (request) => new Promise((resolve, reject) => {
      const id = ++last;
      pending.set(id, { resolve, reject });
      try {
        view.postMessage(Object.assign({ zvBridge: id }, request));
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  })())JS";

// Messages from frames arrive on the frames' own events, which nobody
// listens to; this one carries only the top-level document's, and its source
// is the document that sent it, not whatever the view is loading meanwhile.
// A message without a number cannot be answered and is dropped.
void on_web_message(ICoreWebView2* view, Toolkit& toolkit,
                    ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  CoString text;
  args->get_Source(source.put());
  if (FAILED(args->get_WebMessageAsJson(text.put()))) {
    return;
  }
  const BridgeRequest request = decode_bridge_request(to_utf8(text.get()));
  if (!request.number) {
    return;
  }
  const CommandReply answer =
      answer_bridge_request(toolkit, parse_url(to_utf8(source.get())), request);
  view->PostWebMessageAsJson(to_wide(numbered_bridge_reply(*request.number, answer)).c_str());
}

} // namespace

std::string bridge_page_script() {
  return bridge_script(TRANSPORT);
}

void install_bridge(ICoreWebView2* view, Toolkit& toolkit) {
  EventRegistrationToken token{};
  view->add_WebMessageReceived(
      ZV_HANDLER(ICoreWebView2WebMessageReceivedEventHandler,
                 [&toolkit](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
                   on_web_message(sender, toolkit, args);
                   return S_OK;
                 })
          .get(),
      &token);
}

} // namespace zv::win32
