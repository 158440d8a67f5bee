#include "engine/bridge_log.h"

#include <cstdio>
#include <deque>
#include <memory>

#include "util/utf8.h"

namespace zv {

std::filesystem::path bridge_log_path(const std::filesystem::path& workspace) {
  return workspace / ".zorvane" / "bridge.log";
}

std::filesystem::path bridge_old_log_path(const std::filesystem::path& workspace) {
  return workspace / ".zorvane" / "bridge.old.log";
}

Result<FileHandle> open_bridge_log(const std::filesystem::path& workspace) {
  const auto current = bridge_log_path(workspace);
  std::error_code ignored;
  std::filesystem::create_directories(current.parent_path(), ignored);
  std::error_code size_error;
  const auto size = std::filesystem::file_size(current, size_error);
  if (!size_error && size > LOG_ROTATE_SIZE) {
    std::filesystem::rename(current, bridge_old_log_path(workspace), ignored);
  }
  return open_for_append(current);
}

std::string tail_of_text(std::string_view text) {
  if (!is_valid_utf8(text)) {
    return {};
  }
  std::deque<std::string_view> kept;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (is_blank_utf8(line)) {
      continue;
    }
    kept.push_back(line);
    if (kept.size() > LOG_TAIL_LINES) {
      kept.pop_front();
    }
  }
  std::string tail;
  for (const auto line : kept) {
    if (!tail.empty()) {
      tail += '\n';
    }
    tail += line;
  }
  return tail;
}

std::string log_tail(const std::filesystem::path& workspace) {
  // C streams: a read error is a flag to test, never an exception.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
#ifdef _WIN32
      ::_wfopen(bridge_log_path(workspace).c_str(), L"rb"), &std::fclose);
#else
      std::fopen(bridge_log_path(workspace).c_str(), "rb"), &std::fclose);
#endif
  if (!file) {
    return {};
  }
  std::string contents;
  char piece[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
    contents.append(piece, got);
  }
  if (std::ferror(file.get()) != 0) {
    return {};
  }
  return tail_of_text(contents);
}

} // namespace zv
