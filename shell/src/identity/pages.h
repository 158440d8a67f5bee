#pragma once
// The two pages packaged inside the program, served by the web view at
// /index.html and /icon.svg of an origin that only the program answers.

#include <optional>
#include <string_view>
#include <vector>

namespace zv {

#ifdef _WIN32
// WebView2 serves them over http at a host that can never resolve; the
// program answers its requests in process.
constexpr std::string_view PACKAGED_SCHEME = "http";
constexpr std::string_view PACKAGED_HOST = "app.zorvane.invalid";
constexpr std::string_view SPLASH_URL = "http://app.zorvane.invalid/index.html";
#else
// WebKitGTK serves them under a scheme of the program's own.
constexpr std::string_view PACKAGED_SCHEME = "zorvane";
constexpr std::string_view PACKAGED_HOST = "localhost";
constexpr std::string_view SPLASH_URL = "zorvane://localhost/index.html";
#endif

struct PackagedPage {
  std::string_view path;
  std::string_view bytes;
};

const std::vector<PackagedPage>& packaged_pages();

// The page at a path ("/index.html"); "/" serves the splash page.
std::optional<PackagedPage> find_packaged_page(std::string_view path);

// The program's icon for its window and tray, as PNG bytes (128 x 128).
std::string_view packaged_window_icon();

// By the file's extension.
std::string_view content_type_of(std::string_view path);

} // namespace zv
