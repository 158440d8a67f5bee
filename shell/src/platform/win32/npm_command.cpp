/*
 * Wraps a batch file and its arguments in a cmd.exe request. The line is built in UTF-16 and
 * stored as UTF-8 in command_line, which spawn_process then uses instead of args.
 */
#include "platform/win32/npm_command.h"

#include "platform/win32/command_line.h"
#include "platform/win32/system_folder.h"
#include "platform/win32/wide.h"

namespace zv::win32 {

std::optional<SpawnRequest> npm_request(const std::filesystem::path& npm_cmd,
                                        const std::vector<std::string>& args) {
  if (!npm_cmd.is_absolute()) {
    return std::nullopt;
  }
  std::vector<std::wstring> wide_args;
  for (const auto& arg : args) {
    wide_args.push_back(to_wide(arg));
  }
  const auto cmd = system_program(L"cmd.exe");
  auto line = cmd_command_line(cmd.native(), npm_cmd.native(), wide_args);
  // A double quote in the path or an argument ends here.
  if (!line) {
    return std::nullopt;
  }
  SpawnRequest request;
  request.program = cmd;
  request.command_line = to_utf8(*line);
  return request;
}

} // namespace zv::win32
