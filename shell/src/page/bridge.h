#pragma once
// The page bridge's one message format, for every web view. A page's request
// is a JSON object {"command": <string>, "args": <any JSON>}, built by the
// shared part of the page script; a channel that has no replies of its own
// numbers each request ("zvBridge") and answers with a message that carries
// the number back ("zvReply"). Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

#include "app/toolkit.h"
#include "page/commands.h"

namespace zv {

struct BridgeRequest {
  std::string command;
  std::string arguments = "null"; // JSON text
  // The request's number, as JSON text, where the channel numbers them.
  std::optional<std::string> number;
  // What is wrong with a request that is not one, for the page to read.
  std::optional<std::string> malformed;
};

BridgeRequest decode_bridge_request(std::string_view text);

// The command's reply, or the request's fault without running anything.
CommandReply answer_bridge_request(Toolkit& app, const ShellRef& shell,
                                   const std::optional<Url>& top_level_page,
                                   const BridgeRequest& request);

// {"ok":true,"value":<result>,"zvReply":n} or {"ok":false,"error":"...","zvReply":n}.
std::string numbered_bridge_reply(std::string_view number, const CommandReply& reply);

// Publishes `shellBridge` in the page. `transport` is a script expression
// that gives a function sending one request object and returning a promise
// of its result, or nothing when the web view's channel is absent.
std::string bridge_script(std::string_view transport);

} // namespace zv
