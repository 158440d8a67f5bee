#pragma once
// The script the Windows program publishes in every document before the
// document's own scripts: the bridge over WebView2's web messages and the
// link script, for the top-level document only. Plain text with no Windows
// dependency, so that a real browser on any system can run it. Any thread.

#include <cstdint>
#include <string>

namespace zv::win32 {

std::string page_script(std::uint16_t port);

} // namespace zv::win32
