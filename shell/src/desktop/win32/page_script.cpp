#include "desktop/win32/page_script.h"

#include "page/bridge.h"
#include "page/link_script.h"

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

} // namespace

// The runtime runs the script in frames too: the guard keeps both parts to
// the top-level document.
std::string page_script(std::uint16_t port) {
  std::string script = "if (window.top === window) {\n";
  script += bridge_script(TRANSPORT);
  script += "\n";
  script += link_script(port);
  script += "\n}\n";
  return script;
}

} // namespace zv::win32
