#pragma once
// Runs test cases against a real WebKitGTK web view on a private display:
// scripts are evaluated and awaited by spinning the GTK main loop.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace zv::test {

// Evaluates a script and returns its value as JSON ("error: ..." on failure).
std::string eval(WebKitWebView* view, const std::string& script);

// Calls an async function body (may `await`) and returns its value as JSON.
std::string eval_async(WebKitWebView* view, const std::string& body);

// Spins the main loop until `done` holds or `limit` passes.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Addresses handed to the desktop's default handler so far: the tests
// register a handler of their own for http, https and mailto, and for file,
// javascript, smb and zoommtg, which must never reach it.
std::vector<std::string> opened_addresses();

// Waits until the view has finished loading `address`.
bool wait_for_page(WebKitWebView* view, const std::string& address);

} // namespace zv::test
