/*
 * Resolves request paths to packaged pages by exact match and picks content types by
 * case-sensitive suffix.
 */
#include "identity/pages.h"

namespace zv {

std::optional<PackagedPage> find_packaged_page(std::string_view path) {
  // Both "" and "/" look up "/index.html"; no other path is rewritten.
  const std::string_view wanted = path == "/" || path.empty() ? "/index.html" : path;
  for (const PackagedPage& page : packaged_pages()) {
    if (page.path == wanted) {
      return page;
    }
  }
  return std::nullopt;
}

std::string_view content_type_of(std::string_view path) {
  if (path.ends_with(".html")) {
    return "text/html";
  }
  if (path.ends_with(".svg")) {
    return "image/svg+xml";
  }
  return "application/octet-stream";
}

} // namespace zv
