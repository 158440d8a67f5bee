// Whatever a script posts on the page bridge: decoded without a fault, its
// arguments always JSON, refused for any page but the packaged one with
// nothing opened, and a numbered reply always one JSON object.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/shell.h"
#include "fuzz_toolkit.h"
#include "identity/product.h"
#include "page/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zv::BridgeRequest request = zv::decode_bridge_request(text);
  if (!request.malformed && !nlohmann::json::accept(request.arguments)) {
    std::abort();
  }
  zv::fuzz::CountingToolkit app;
  const zv::Url engine{"http", "localhost",  zv::ENGINE_PORT,
                       "/",    std::nullopt, "http://localhost:4395/"};
  const zv::CommandReply reply = zv::answer_bridge_request(app, app.state, engine, request);
  if (reply.ok || !app.opened.empty()) {
    std::abort();
  }
  if (request.number) {
    const auto message =
        nlohmann::json::parse(zv::numbered_bridge_reply(*request.number, reply), nullptr, false);
    if (!message.is_object() || message["ok"] != false || !message["error"].is_string()) {
      std::abort();
    }
  }
  return 0;
}
