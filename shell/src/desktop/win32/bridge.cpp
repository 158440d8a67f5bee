#include "desktop/win32/bridge.h"

#include "desktop/win32/com.h"
#include "desktop/win32/url.h"
#include "page/bridge.h"
#include "platform/win32/wide.h"

namespace zv::win32 {
namespace {

// Messages from frames arrive on the frames' own events, which nobody
// listens to; this one carries only the top-level document's, and its source
// is the document that sent it, not whatever the view is loading meanwhile.
// A message without a number cannot be answered and is dropped.
void on_web_message(ICoreWebView2* view, Toolkit& toolkit, const ShellRef& shell,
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
      answer_bridge_request(toolkit, shell, parse_url(to_utf8(source.get())), request);
  view->PostWebMessageAsJson(to_wide(numbered_bridge_reply(*request.number, answer)).c_str());
}

} // namespace

void install_bridge(ICoreWebView2* view, Toolkit& toolkit, ShellRef shell) {
  EventRegistrationToken token{};
  auto received = [&toolkit, shell = std::move(shell)](
                      ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    on_web_message(sender, toolkit, shell, args);
    return S_OK;
  };
  view->add_WebMessageReceived(
      ZV_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, received).get(), &token);
}

} // namespace zv::win32
