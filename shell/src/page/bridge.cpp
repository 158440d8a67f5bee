/*
 * Carries a page's command from JSON text to a reply. decode_bridge_request records a bad shape in
 * `malformed` and does not throw for it, and answer_bridge_request returns that text before any
 * command can run. The number and the arguments stay JSON text on the way, so
 * numbered_bridge_reply has to parse the number again.
 */
#include "page/bridge.h"

#include <nlohmann/json.hpp>

namespace zv {
namespace {

using nlohmann::json;

constexpr std::string_view NOT_A_REQUEST =
    "a page command is an object with the string `command` and its `args`";

std::string dumped(const json& value) {
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The part every web view shares: the request's shape and the bridge object.
constexpr std::string_view BRIDGE_SCRIPT_HEAD = "(() => {\n  const send = ";
constexpr std::string_view BRIDGE_SCRIPT_TAIL = R"JS(;
  if (!send) return;
  const invoke = (command, args) => {
    try {
      return send({ command: String(command), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(error);
    }
  };
  Object.defineProperty(window, 'shellBridge', { value: Object.freeze({ invoke }) });
})();)JS";

} // namespace

BridgeRequest decode_bridge_request(std::string_view text) {
  BridgeRequest request;
  // With exceptions off, unparsable text gives a discarded value, which is no object and so fails
  // the next test.
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object()) {
    request.malformed = NOT_A_REQUEST;
    return request;
  }
  // Read before the command is checked, so that even a malformed request keeps the number its
  // answer needs.
  if (const auto number = message.find("zvBridge");
      number != message.end() && number->is_number()) {
    request.number = dumped(*number);
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    request.malformed = NOT_A_REQUEST;
    return request;
  }
  request.command = command->get<std::string>();
  if (const auto args = message.find("args"); args != message.end()) {
    request.arguments = dumped(*args);
  }
  return request;
}

CommandReply answer_bridge_request(Toolkit& app, const ShellRef& shell,
                                   const std::optional<Url>& top_level_page,
                                   const BridgeRequest& request) {
  if (request.malformed) {
    return {false, *request.malformed};
  }
  return run_page_command(app, shell, top_level_page, request.command, request.arguments);
}

std::string numbered_bridge_reply(std::string_view number, const CommandReply& reply) {
  json message = {{"zvReply", json::parse(number, nullptr, false)}, {"ok", reply.ok}};
  if (reply.ok) {
    // A successful text is already JSON and is parsed in: "null" becomes the value null, not a
    // four-letter string.
    message["value"] = json::parse(reply.text, nullptr, false);
  } else {
    message["error"] = reply.text;
  }
  return dumped(message);
}

std::string bridge_script(std::string_view transport) {
  std::string script(BRIDGE_SCRIPT_HEAD);
  script += transport;
  script += BRIDGE_SCRIPT_TAIL;
  return script;
}

} // namespace zv
