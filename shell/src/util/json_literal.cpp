/*
 * Lets nlohmann::json do the quoting and escaping, on one line without indentation.
 */
#include "util/json_literal.h"

#include <nlohmann/json.hpp>

namespace zv {

std::string json_string_literal(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zv
