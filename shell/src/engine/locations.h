#pragma once
// Where the workspace folder and Node.js are looked for. The candidate lists
// are pure functions of the environment; the searches test each candidate
// afresh on every start and take the first regular file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/search_path.h"

namespace zv {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

std::vector<std::string> workspace_candidates(const EnvLookup& env,
                                              const std::optional<std::string>& program_file,
                                              PathStyle style);

// Search-path entries first (empty and relative ones skipped: a program is
// never taken from the current folder), then the fixed fallbacks.
// `nvm_nodes` are the version manager's installs, newest first (POSIX only).
std::vector<std::string> node_candidates(const EnvLookup& env, PathStyle style,
                                         const std::vector<std::string>& nvm_nodes = {});

// The node programs under ~/.nvm/versions/node, newest version first.
std::vector<std::string> nvm_node_programs(const std::filesystem::path& home);

// Orders "v20.11.1" after "v9.0.0".
bool node_version_less(std::string_view a, std::string_view b);

// The child processes' PATH: Node's folder in front of the current PATH.
std::optional<std::string> node_search_path(const std::string& node, const EnvLookup& env,
                                            PathStyle style);

bool is_regular_file_at(const std::filesystem::path& path);

// The searches on this machine.
std::optional<std::filesystem::path> find_workspace();
std::optional<std::filesystem::path> find_node();
std::optional<std::string> node_search_path(const std::filesystem::path& node);
EnvLookup process_env();

} // namespace zv
