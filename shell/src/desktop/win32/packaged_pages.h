#pragma once
// The packaged pages as WebView2 asks for them: requests to the packaged
// host are answered in process from the pages built into the program.

#include <optional>
#include <string>
#include <string_view>

#include "app/toolkit.h"

namespace zv::win32 {

struct PackagedResponse {
  int status = 404;
  std::wstring reason;
  std::wstring headers; // CRLF-separated, as WebView2 takes them
  std::string_view body;
};

// 200 with the page and its type, or 404 for any other path or origin.
PackagedResponse packaged_response(const std::optional<Url>& address);

} // namespace zv::win32
