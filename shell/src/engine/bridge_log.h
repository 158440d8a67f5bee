#pragma once
// The one file that collects the child processes' output, and its tail for
// failure messages. Called only from a start routine.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "util/result.h"

namespace zv {

constexpr std::uintmax_t LOG_ROTATE_SIZE = 5 * 1024 * 1024;
constexpr std::size_t LOG_TAIL_LINES = 6;
// The tail is read from the last this many bytes of the log, and each of its
// lines is cut to this many bytes (at a character boundary, marked "…").
constexpr std::uintmax_t LOG_TAIL_READ_LIMIT = 1024 * 1024;
constexpr std::size_t LOG_TAIL_LINE_LIMIT = 300;
constexpr std::string_view ELLIPSIS = "\u2026";

// The log folder: the workspace's own ".zorvane", or, when the user cannot
// write there (a workspace installed by the system), the user's state folder
// (`$XDG_STATE_HOME/zorvane-desktop`, on Windows under LOCALAPPDATA), which
// is created private to the user.
std::filesystem::path bridge_log_folder(const std::filesystem::path& workspace);
std::filesystem::path bridge_log_path(const std::filesystem::path& workspace);
std::filesystem::path bridge_old_log_path(const std::filesystem::path& workspace);

// Creates the log folder, rotates an oversized log (failures silent) and opens
// the current log for appending.
Result<FileHandle> open_bridge_log(const std::filesystem::path& workspace);

// Appends the shell's own note to the current log (why an install that npm
// called a success was not), where the failure message's tail shows it.
// Best effort: false when the log cannot be written.
bool note_in_bridge_log(const std::filesystem::path& workspace, std::string_view note);

// The last non-blank lines of the current log, as a reader sees them
// (terminal escapes dropped); empty when it is missing, unreadable or not
// UTF-8. Bounded in time and size however large the log or its lines.
std::string log_tail(const std::filesystem::path& workspace);
// `whole` false: the text is the end of a longer log, its first line cut.
std::string tail_of_text(std::string_view text, bool whole = true);

} // namespace zv
