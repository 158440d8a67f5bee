/*
 * Builds command-line strings for two different readers. build_command_line joins arguments that
 * quote_argument escapes with backslashes, while cmd_command_line wraps a whole command in an
 * outer pair of quotes for cmd and gives up where that escaping would be needed.
 */
#include "platform/win32/command_line.h"

namespace zv::win32 {
namespace {

constexpr std::wstring_view CMD_SPECIAL = L" \t&|<>()^";

std::wstring quoted(std::wstring_view text) {
  return L"\"" + std::wstring(text) + L"\"";
}

} // namespace

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one is doubled
    // and the quote itself escaped.
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result.push_back(c);
  }
  result.append(backslashes * 2, L'\\');
  result.push_back(L'"');
  return result;
}

std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = quote_argument(program);
  for (const auto& arg : args) {
    line += L' ';
    line += quote_argument(arg);
  }
  return line;
}

std::optional<std::wstring> cmd_command_line(std::wstring_view cmd, std::wstring_view command,
                                             const std::vector<std::wstring>& args) {
  std::wstring inner = quoted(command);
  if (command.find(L'"') != std::wstring_view::npos) {
    return std::nullopt;
  }
  for (const auto& arg : args) {
    if (arg.find(L'"') != std::wstring::npos) {
      return std::nullopt;
    }
    // An empty argument is quoted as "", otherwise it would vanish between the blanks.
    const bool plain = !arg.empty() && arg.find_first_of(CMD_SPECIAL) == std::wstring::npos;
    inner += L' ';
    inner += plain ? arg : quoted(arg);
  }
  return quote_argument(cmd) + L" /d /s /c " + quoted(inner);
}

} // namespace zv::win32
