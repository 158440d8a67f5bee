// The JSON string literal must always parse back, and give back valid text
// unchanged.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/json_literal.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string literal = zv::json_string_literal(text);
  const auto parsed = nlohmann::json::parse(literal, nullptr, false);
  if (!parsed.is_string()) {
    std::abort();
  }
  if (zv::is_valid_utf8(text) && parsed.get<std::string>() != text) {
    std::abort();
  }
  return 0;
}
