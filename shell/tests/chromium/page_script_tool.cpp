// The Windows program's own page script and bridge codec, for a browser test
// that cannot link the program:
//   page_script_tool script PORT                  the script the program injects
//   page_script_tool decode JSON                  a request as the program reads it
//   page_script_tool reply NUMBER ok|error TEXT   a reply as the program posts it
// The decoded request is printed as JSON: command, arguments and number as
// the program holds them (JSON text where it keeps text), malformed or null.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/win32/page_script.h"
#include "page/bridge.h"

namespace {

using nlohmann::json;

json or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

int usage() {
  std::cerr << "usage: page_script_tool script PORT | decode JSON | reply NUMBER ok|error TEXT\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "script" && argc == 3) {
    const std::string_view text = argv[2];
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size() || port == 0) {
      return usage();
    }
    std::cout << zv::win32::page_script(port);
    return 0;
  }
  if (mode == "decode" && argc == 3) {
    const zv::BridgeRequest request = zv::decode_bridge_request(argv[2]);
    const json decoded = {{"command", request.command},
                          {"arguments", request.arguments},
                          {"number", or_null(request.number)},
                          {"malformed", or_null(request.malformed)}};
    std::cout << decoded.dump() << "\n";
    return 0;
  }
  if (mode == "reply" && argc == 5) {
    const std::string_view outcome = argv[3];
    if (outcome != "ok" && outcome != "error") {
      return usage();
    }
    std::cout << zv::numbered_bridge_reply(argv[2], {outcome == "ok", argv[4]}) << "\n";
    return 0;
  }
  return usage();
}
