#pragma once
// The engine's libraries: `npm ci` in the engine folder, its output in the
// bridge log. The install is a child of the shell like the engine: it is kept
// in the record while it runs, so that quitting ends it, and an install that
// does not finish leaves no node_modules behind for the next start to trust.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/shell.h"

namespace zv {

// True when there is nothing to install or `npm ci` succeeded. Returns false
// at once when the shell starts quitting meanwhile (the stop ends it).
bool install_libraries(const std::filesystem::path& workspace, const std::filesystem::path& node,
                       Shell& shell);
bool install_libraries(const std::filesystem::path& workspace, const std::filesystem::path& node,
                       const Tuning& tuning = {});

// Whether the engine folder still needs its libraries: none yet, or what an
// install left that never finished.
bool needs_install(const std::filesystem::path& engine_folder);

// An install whose npm has exited: what npm left running ends; what it built
// stays, its marker gone, when it succeeded, and is removed otherwise. True
// when it succeeded.
bool settle_exited_install(RunningInstall& install);

// The packages a production install must leave, by their lock file's paths
// (package-lock.json's "packages" under node_modules, neither "dev" nor
// "optional"), that have no package.json in the engine folder. Empty when
// all are there, or when there is no lock file to tell.
std::vector<std::string> missing_packages(const std::filesystem::path& engine_folder);

// Removes what an unfinished install built, so the next start installs again.
void discard_unfinished_install(const std::filesystem::path& engine_folder);

// Stands in the engine folder from the start of an install to its success.
constexpr std::string_view INSTALL_MARKER = ".zorvane-install-unfinished";

const std::vector<std::string>& npm_ci_arguments();

// A program on a search path, absolute entries only.
std::optional<std::filesystem::path> find_on_search_path(const std::string& name,
                                                         const std::string& search_path);

// The environment both children get on top of the shell's own.
std::vector<std::pair<std::string, std::string>>
child_environment(const std::filesystem::path& node);

} // namespace zv
