#pragma once
// Bringing the engine up. start_engine runs on a worker thread, refuses to run
// twice at once, and reports every outcome as a status; it never throws.

#include <filesystem>
#include <string>
#include <vector>

#include "app/toolkit.h"

namespace zv {

void start_engine(Toolkit& app, const ShellRef& shell);

// True when there is nothing to install or `npm ci` succeeded; its output
// goes to the bridge log.
bool install_libraries(const std::filesystem::path& workspace, const std::filesystem::path& node,
                       const Tuning& tuning = {});

// Whether the engine folder still needs its libraries.
bool needs_install(const std::filesystem::path& engine_folder);

const std::vector<std::string>& npm_ci_arguments();

// A program on a search path, absolute entries only.
std::optional<std::filesystem::path> find_on_search_path(const std::string& name,
                                                         const std::string& search_path);

} // namespace zv
