#include "engine/bridge_log.h"

#include <algorithm>
#include <deque>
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
  const auto found = std::filesystem::symlink_status(own, error);
  // Another user's folder, or a link, is not where our log goes; anything
  // else in the way says why when the log is opened.
  const bool usable = std::filesystem::is_directory(found)
                          ? owned_by_user(own) && can_write_in(own)
                          : !std::filesystem::is_symlink(found) &&
                                (std::filesystem::exists(found) || can_write_in(workspace));
  if (usable) {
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

std::string run_line(LogRun run, std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  // The C runtime keeps one result per thread there.
  if (const std::tm* converted = std::localtime(&when)) {
    local = *converted;
  }
#else
  localtime_r(&when, &local);
#endif
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
  const std::string_view what = run == LogRun::engine ? "the engine" : "the library install";
  return std::string(RUN_LINE_START) + std::string(what) + " at " + time +
         std::string(RUN_LINE_END);
}

Result<FileHandle> open_bridge_log(const std::filesystem::path& workspace, LogRun run) {
  // The folder is the user's alone, so nobody else can put a link or a file
  // of theirs where the log goes; the log itself is checked when opened.
  const auto folder = bridge_log_folder(workspace);
  if (auto refused = make_private_folder(folder)) {
    return *refused;
  }
  const auto current = folder / "bridge.log";
  std::error_code ignored;
  std::error_code size_error;
  const auto size = std::filesystem::file_size(current, size_error);
  if (!size_error && size > LOG_ROTATE_SIZE) {
    std::filesystem::rename(current, folder / "bridge.old.log", ignored);
  }
  auto log = open_own_file_for_append(current);
  // After an engine killed in the middle of a line, the start's line begins
  // a line of its own all the same.
  const auto last = read_regular_file_end(current, 1);
  const bool mid_line = last && !last->bytes.empty() && last->bytes.back() != '\n';
  std::string line = mid_line ? "\n" : "";
  line += run_line(run, std::time(nullptr));
  line += '\n';
  if (log && !write_all(*log, line)) {
    Error full{last_os_error_text()};
    std::filesystem::rename(current, folder / "bridge.old.log", ignored);
    return full;
  }
  return log;
}

bool note_in_bridge_log(const std::filesystem::path& workspace, std::string_view note) {
  auto log = open_own_file_for_append(bridge_log_path(workspace));
  return log && write_all(*log, note);
}

namespace {

// What a terminal would act on rather than show (ECMA-48): colour and cursor
// codes (CSI), titles and links (OSC) and the other strings up to their
// terminator, and the short escapes. A string left open runs to the end of
// the line; a malformed code ends where its parameters end.
std::size_t escape_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
    return at + i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char kind = byte(1);
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    for (std::size_t i = 2; at + i < text.size(); ++i) {
      if (byte(i) == 0x07) {
        return i + 1;
      }
      if (byte(i) == 0x1B && byte(i + 1) == '\\') {
        return i + 2;
      }
    }
    return text.size() - at;
  }
  std::size_t end = 1;
  if (kind == '[') {
    for (end = 2; in(end, 0x20, 0x3F); ++end) {
    }
    return in(end, 0x40, 0x7E) ? end + 1 : end;
  }
  for (; in(end, 0x20, 0x2F); ++end) {
  }
  return in(end, 0x30, 0x7E) ? end + 1 : end;
}

std::string without_escapes(std::string_view line) {
  std::string clean;
  clean.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    const auto escape = line.find('\x1B', at);
    clean.append(line.substr(at, escape - at));
    if (escape == std::string_view::npos) {
      break;
    }
    at = escape + escape_length(line, escape);
  }
  return clean;
}

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// A character cut off at the end: a killed writer may stop inside one.
std::string_view without_cut_character(std::string_view text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4 && is_continuation(text[lead - 1])) {
    --lead;
  }
  if (lead == 0) {
    return text;
  }
  const auto byte = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t wanted = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  return text.size() - (lead - 1) < wanted ? text.substr(0, lead - 1) : text;
}

struct TailLine {
  std::string text;
  bool cut_before = false; // its beginning lies before what was read
};

// A line too long for the splash page keeps what was read first of it, or,
// when its beginning was never read, its end; "…" marks each cut, which
// always falls between characters.
std::string shortened(const TailLine& line) {
  std::string_view text = line.text;
  if (!line.cut_before) {
    if (text.size() <= LOG_TAIL_LINE_LIMIT) {
      return line.text;
    }
    std::size_t end = LOG_TAIL_LINE_LIMIT;
    while (end > 0 && is_continuation(text[end])) {
      --end;
    }
    return std::string(text.substr(0, end)) + std::string(ELLIPSIS);
  }
  if (text.size() > LOG_TAIL_LINE_LIMIT) {
    text.remove_prefix(text.size() - LOG_TAIL_LINE_LIMIT);
  }
  while (!text.empty() && is_continuation(text.front())) {
    text.remove_prefix(1);
  }
  return std::string(ELLIPSIS) + std::string(text);
}

bool is_run_line(std::string_view line) {
  return line.starts_with(RUN_LINE_START) && line.ends_with(RUN_LINE_END);
}

} // namespace

std::string tail_of_text(std::string_view text, bool whole) {
  std::deque<TailLine> kept;
  std::string_view run;
  bool first = true;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (end == std::string_view::npos) {
      line = without_cut_character(line);
    }
    if (is_run_line(line)) {
      run = line;
      kept.clear();
      first = false;
      continue;
    }
    const bool cut_before = first && !whole;
    first = false;
    // What was read may begin inside a character.
    while (cut_before && !line.empty() && is_continuation(line.front())) {
      line.remove_prefix(1);
    }
    TailLine tail_line{without_escapes(line), cut_before};
    if (is_valid_utf8(tail_line.text) && is_blank_utf8(tail_line.text)) {
      continue;
    }
    kept.push_back(std::move(tail_line));
    if (kept.size() > LOG_TAIL_LINES) {
      kept.pop_front();
    }
  }
  if (kept.empty() && !run.empty()) {
    kept.push_back({without_escapes(run), false});
  }
  std::string tail;
  for (const auto& line : kept) {
    // Text in another encoding (a legacy code page) shows nothing rather
    // than garbage.
    if (!is_valid_utf8(line.text)) {
      return {};
    }
    if (!tail.empty()) {
      tail += '\n';
    }
    tail += shortened(line);
  }
  return tail;
}

std::string log_tail(const std::filesystem::path& workspace) {
  // Only the end is read, so a huge log or one endless line costs no more
  // than a short one. One byte more than the tail's share tells whether the
  // share begins a line. A pipe or a folder in the log's place is never
  // waited on or read.
  const auto end = read_regular_file_end(bridge_log_path(workspace), LOG_TAIL_READ_LIMIT + 1);
  if (!end) {
    return {};
  }
  return tail_of_text(end->bytes, end->whole);
}

} // namespace zv
