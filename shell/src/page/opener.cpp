/*
 * Matches the parsed scheme exactly against three names, whatever the host.
 */
#include "page/opener.h"

namespace zv {

bool opener_takes(const std::optional<Url>& address) {
  return address &&
         (address->scheme == "http" || address->scheme == "https" || address->scheme == "mailto");
}

} // namespace zv
