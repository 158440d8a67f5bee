// Page-command arguments from a page: shell_open opens exactly one of the two
// download pages, and only for an object with a string `what`.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz_toolkit.h"
#include "page/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view arguments(reinterpret_cast<const char*>(data), size);
  zv::fuzz::CountingToolkit app;
  const zv::Url splash{"zorvane",     "localhost",  std::nullopt,
                       "/index.html", std::nullopt, "zorvane://localhost/index.html"};
  const auto reply = zv::run_page_command(app, app.state, splash, "shell_open", arguments);
  const auto parsed = nlohmann::json::parse(arguments, nullptr, false);
  const bool valid = parsed.is_object() && parsed.contains("what") && parsed["what"].is_string();
  if (reply.ok != valid || app.opened.size() != (valid ? 1U : 0U)) {
    std::abort();
  }
  if (valid && app.opened[0] != zv::NODE_DOWNLOAD_URL &&
      app.opened[0] != zv::PRODUCT_DOWNLOAD_URL) {
    std::abort();
  }
  const auto status = zv::run_page_command(app, app.state, splash, "shell_status", arguments);
  if (!status.ok || !nlohmann::json::parse(status.text, nullptr, false).is_array()) {
    std::abort();
  }
  return 0;
}
