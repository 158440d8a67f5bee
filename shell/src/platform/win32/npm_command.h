#pragma once
// The library install on Windows: npm is a batch file, so it runs through the
// command interpreter, always by the absolute path the shell resolved, never
// left to cmd's own search (which would look in the engine folder first).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zv::win32 {

// Program and verbatim command line only; folder, environment and output are
// the caller's. Nothing when the command cannot be written for cmd.
std::optional<SpawnRequest> npm_request(const std::filesystem::path& npm_cmd,
                                        const std::vector<std::string>& args);

} // namespace zv::win32
