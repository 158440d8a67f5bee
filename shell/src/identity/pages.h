#pragma once
// The two pages packaged inside the program, served under the toolkit's own
// scheme at /index.html and /icon.svg.

#include <optional>
#include <string_view>
#include <vector>

namespace zv {

struct PackagedPage {
  std::string_view path;
  std::string_view bytes;
};

const std::vector<PackagedPage>& packaged_pages();

// The page at a path ("/index.html"); "/" serves the splash page.
std::optional<PackagedPage> find_packaged_page(std::string_view path);

// By the file's extension.
std::string_view content_type_of(std::string_view path);

} // namespace zv
