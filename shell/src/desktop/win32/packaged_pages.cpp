/*
 * Turns a requested address into a complete in-memory answer, either the packaged page with its
 * headers or a plain-text 404.
 */
#include "desktop/win32/packaged_pages.h"

#include "app/main_window.h"
#include "identity/pages.h"
#include "platform/win32/wide.h"

namespace zv::win32 {

PackagedResponse packaged_response(const std::optional<Url>& address) {
  constexpr std::string_view MISSING = "This page is not packaged with Zorvane Desktop.";
  const auto page =
      is_packaged_page(address, SPLASH_URL) ? find_packaged_page(address->path) : std::nullopt;
  if (!page) {
    return {404, L"Not Found", L"Content-Type: text/plain; charset=utf-8", MISSING};
  }
  // The pages are part of the program: nothing to cache or to sniff.
  const std::wstring headers = L"Content-Type: " + to_wide(content_type_of(page->path)) +
                               L"\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
  // The body is a view, not a copy: the page's bytes must outlive the response.
  return {200, L"OK", headers, page->bytes};
}

} // namespace zv::win32
