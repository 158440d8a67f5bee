#pragma once
// Command lines, as Windows programs read them back. Pure functions, so the
// quoting is tested apart from any process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::win32 {

// One argument in the quoting that CommandLineToArgvW and the C runtime undo.
std::wstring quote_argument(std::wstring_view argument);

// The program and its arguments, each quoted as above.
std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args);

// "<cmd>" /d /s /c ""<command>" arg…": /d skips the AutoRun commands of the
// registry; with /s cmd drops the first and the last quote and runs the rest
// as typed, and the quoted command keeps spaces, &, ^ and parentheses in its
// folder literal. Arguments that
// hold a blank or a cmd operator are quoted too. Nothing when any part holds
// a double quote, which cmd cannot carry inside quotes.
std::optional<std::wstring> cmd_command_line(std::wstring_view cmd, std::wstring_view command,
                                             const std::vector<std::wstring>& args);

} // namespace zv::win32
