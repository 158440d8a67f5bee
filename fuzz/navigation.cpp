// The navigation decision over arbitrary addresses: sentinels are never
// allowed, an allowed web address never leaves the shell, and only web and
// mail addresses ever reach the system opener.
#include <cstdlib>

#include "app/main_window.h"
#include "fuzz_toolkit.h"
#include "page/navigation.h"

namespace {

// Splits the input at NUL bytes into scheme, host, port, fragment and text.
zv::Url address_from(std::string_view data) {
  std::string parts[5];
  for (std::size_t field = 0; field < 5 && !data.empty(); ++field) {
    const auto end = data.find('\0');
    parts[field] = std::string(data.substr(0, end));
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
  }
  zv::Url url{parts[0], parts[1], std::nullopt, "/", std::nullopt, parts[4]};
  if (!parts[2].empty()) {
    url.port = static_cast<std::uint16_t>(
        static_cast<unsigned char>(parts[2][0]) * 256 +
        (parts[2].size() > 1 ? static_cast<unsigned char>(parts[2][1]) : 0));
  }
  if (!parts[3].empty()) {
    url.fragment = parts[3].substr(1);
  }
  return url;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zv::Url url = address_from(std::string_view(reinterpret_cast<const char*>(data), size));
  zv::fuzz::CountingToolkit app;
  const bool allowed = zv::allow_navigation(app, url, zv::ENGINE_PORT);
  const bool sentinel = url.host == zv::OPEN_SENTINEL_HOST || url.host == zv::THEME_SENTINEL_HOST;
  // The packaged pages are known by their address as the web view wrote it;
  // the fuzzer's parts need not agree with that text.
  const bool packaged = zv::is_packaged_page(url, app.splash_url());
  if (allowed && (sentinel || (!packaged && zv::leaves_the_shell(url)))) {
    std::abort();
  }
  if (allowed && !app.opened.empty()) {
    std::abort();
  }
  // Only the address itself, or a sentinel's web target, is ever opened.
  for (const auto& opened : app.opened) {
    const bool itself = opened == url.text;
    const bool target = url.fragment && opened == *url.fragment &&
                        (opened.starts_with("http://") || opened.starts_with("https://"));
    if (!itself && !target) {
      std::abort();
    }
  }
  return 0;
}
