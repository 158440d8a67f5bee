// A stand-in for the WebView2 runtime's `window.chrome.webview`, for running
// the Windows program's page script in a plain Chromium. It keeps the
// runtime's documented message contract and nothing more; the host's side
// lives in chromium_host.py. References (Microsoft Learn, WebView2 Win32):
//   [add]   ICoreWebView2::AddScriptToExecuteOnDocumentCreated
//   [recv]  ICoreWebView2::add_WebMessageReceived
//   [frame] ICoreWebView2Frame2::add_WebMessageReceived
//   [post]  ICoreWebView2::PostWebMessageAsJson
//
// Registered like the page script, with Page.addScriptToEvaluateOnNewDocument
// and before it: [add] runs a script "after the global object has been
// created, but before the HTML document has been parsed and before any other
// script included by the HTML document is run", in "all future top level
// document and child frame navigations"; the runtime's own object is there
// before any script of ours.
(() => {
  // The way to the host: a DevTools binding, which reaches the host as an
  // event after the call has returned. The page keeps no handle on it.
  const toHost = window.__zvRuntimeHost;
  delete window.__zvRuntimeHost;

  // [post]: "window.chrome.webview.addEventListener('message', handler)" and
  // removeEventListener: an event target of its own, not the window, so a
  // window.postMessage from another document never reaches it.
  const view = new EventTarget();

  // [recv]: "The postMessage function is void postMessage(object) where
  // object is any object supported by JSON conversion"; [frame]: the object
  // "is converted to a JSON string and posted asynchronously to the host
  // process". An object JSON cannot convert throws at the call; nothing is
  // sent. Which event receives it, the view's (top-level document) or the
  // frame's own ([frame]), is the host's to tell from the sending context,
  // as the runtime does: the page cannot claim to be another document.
  Object.defineProperty(view, 'postMessage', {
    value: function postMessage(message) {
      toHost(JSON.stringify(message));
    },
  });

  // [post]: "The event args is an instance of MessageEvent"; "The event
  // arg's data property ... is the webMessageAsJson string parameter parsed
  // as a JSON string into a JavaScript object"; "The event arg's source
  // property ... is a reference to the window.chrome.webview object"; "The
  // message is sent asynchronously"; "If a navigation occurs before the
  // message is posted to the page, the message is discarded" (the host
  // delivers into the document's own context, which a navigation ends).
  // Only the host calls this, through DevTools.
  Object.defineProperty(window, '__zvRuntimeDeliver', {
    value: (webMessageAsJson) => {
      const data = JSON.parse(webMessageAsJson);
      setTimeout(() => {
        const event = new MessageEvent('message', { data });
        Object.defineProperty(event, 'source', { value: view });
        view.dispatchEvent(event);
      }, 0);
    },
  });

  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: view, enumerable: true });
})();
