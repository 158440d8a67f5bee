#include "engine/bridge_log.h"

#include <deque>
#include <limits>
#include <optional>

#include "platform/process.h"
#include "util/utf8.h"

namespace zv {

namespace {

constexpr const char* STATE_FOLDER_NAME = "zorvane-desktop";

std::optional<std::filesystem::path> user_state_folder() {
#ifdef _WIN32
  const auto base = env_value("LOCALAPPDATA");
  if (base && utf8_path(*base).is_absolute()) {
    return utf8_path(*base) / STATE_FOLDER_NAME;
  }
#else
  if (const auto state = env_value("XDG_STATE_HOME"); state && utf8_path(*state).is_absolute()) {
    return utf8_path(*state) / STATE_FOLDER_NAME;
  }
  if (const auto home = env_value("HOME"); home && utf8_path(*home).is_absolute()) {
    return utf8_path(*home) / ".local" / "state" / STATE_FOLDER_NAME;
  }
#endif
  return std::nullopt;
}

} // namespace

std::filesystem::path bridge_log_folder(const std::filesystem::path& workspace) {
  const auto own = workspace / ".zorvane";
  std::error_code error;
  const bool writable = std::filesystem::is_directory(own, error)
                            ? can_write_in(own)
                            : std::filesystem::exists(own, error) || can_write_in(workspace);
  if (writable) {
    return own;
  }
  return user_state_folder().value_or(own);
}

std::filesystem::path bridge_log_path(const std::filesystem::path& workspace) {
  return bridge_log_folder(workspace) / "bridge.log";
}

std::filesystem::path bridge_old_log_path(const std::filesystem::path& workspace) {
  return bridge_log_folder(workspace) / "bridge.old.log";
}

Result<FileHandle> open_bridge_log(const std::filesystem::path& workspace) {
  const auto folder = bridge_log_folder(workspace);
  const auto current = folder / "bridge.log";
  const bool private_folder = folder != workspace / ".zorvane";
  std::error_code ignored;
  std::error_code folder_error;
  std::filesystem::create_directories(folder, folder_error);
  if (private_folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }
  std::error_code size_error;
  const auto size = std::filesystem::file_size(current, size_error);
  if (!size_error && size > LOG_ROTATE_SIZE) {
    std::filesystem::rename(current, folder / "bridge.old.log", ignored);
  }
  auto opened = open_for_append(current, private_folder);
  // A folder that could not be made says why (a full disk, say) better than
  // the missing folder the open then runs into. On Windows the library gives
  // a C library number, not the system's own, so the open's error stands.
#ifndef _WIN32
  if (!opened && folder_error) {
    return Error{os_error_text(folder_error.value())};
  }
#endif
  return opened;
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
  // A pipe or a folder in the log's place is never waited on or read.
  const auto contents =
      read_regular_file(bridge_log_path(workspace), std::numeric_limits<std::uintmax_t>::max());
  return contents ? tail_of_text(*contents) : std::string();
}

} // namespace zv
