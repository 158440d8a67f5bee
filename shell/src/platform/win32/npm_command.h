#pragma once
// The library install on Windows: npm is a batch file, so it runs through the
// command interpreter, with npm.cmd beside Node.js when there is one and
// otherwise the bare name npm for cmd's own search.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zv::win32 {

// The command the install runs: npm.cmd beside `node`, else "npm".
std::filesystem::path npm_command(const std::filesystem::path& node);

// Program and verbatim command line only; folder, environment and output are
// the caller's. Nothing when the command cannot be written for cmd.
std::optional<SpawnRequest> npm_request(const std::filesystem::path& node,
                                        const std::vector<std::string>& args);

} // namespace zv::win32
