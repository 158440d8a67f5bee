#pragma once
// The one file that collects the child processes' output, and its tail for
// failure messages. Called only from a start routine.

#include <cstdint>
#include <ctime>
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
// write there (a workspace installed by the system) or it is not the user's
// own (another user's folder, a link), the user's state folder
// (`$XDG_STATE_HOME/zorvane-desktop`, on Windows under LOCALAPPDATA). Either
// is kept to the user alone when the log is opened.
std::filesystem::path bridge_log_folder(const std::filesystem::path& workspace);
std::filesystem::path bridge_log_path(const std::filesystem::path& workspace);
std::filesystem::path bridge_old_log_path(const std::filesystem::path& workspace);

// Each start begins its part of the log with a line of the shell's own that
// names what started and when, so that the tail shows only this start's
// lines, or that line alone when the start wrote nothing (an engine that
// died at its first write on a full disk).
enum class LogRun { engine, install };
constexpr std::string_view RUN_LINE_START = "\u2014 Zorvane Desktop started ";
constexpr std::string_view RUN_LINE_END = " \u2014";
// "— Zorvane Desktop started the engine at 2026-12-18 11:21:06 —", local time.
std::string run_line(LogRun run, std::time_t when);

// Creates the log folder, rotates an oversized log (failures silent), opens
// the current log for appending and writes the start's line. A log that
// cannot take that line is moved aside (to the previous log), so that its
// lines are never shown as this start's, and the write's error is returned.
Result<FileHandle> open_bridge_log(const std::filesystem::path& workspace,
                                   LogRun run = LogRun::engine);

// Appends the shell's own note to the current log (why an install that npm
// called a success was not), where the failure message's tail shows it.
// Best effort: false when the log cannot be written.
bool note_in_bridge_log(const std::filesystem::path& workspace, std::string_view note);

// The last non-blank lines of the current log since the last start's line,
// as a reader sees them (terminal escapes dropped); that line alone when
// none followed it; empty when the log is missing, unreadable or not UTF-8.
// Bounded in time and size however large the log or its lines.
std::string log_tail(const std::filesystem::path& workspace);
// `whole` false: the text is the end of a longer log, its first line cut.
std::string tail_of_text(std::string_view text, bool whole = true);

} // namespace zv
