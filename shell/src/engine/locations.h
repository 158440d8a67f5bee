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
#include "engine/shell.h"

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

// A relative path read from the working folder, made whole: the engine and
// npm run in folders of their own, where it would name something else.
std::filesystem::path from_working_folder(const std::filesystem::path& path);

// The same folder, through links and spelling ("/a/b/" and "/a//b").
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The first candidate holding a regular "bridge.js". The download folder is
// never one: a page could have put a "bridge.js" there.
std::optional<std::filesystem::path>
first_workspace(const std::vector<std::string>& candidates,
                const std::optional<std::filesystem::path>& download_folder);

// Where downloads land on this machine, as the window's front end works it out.
using DownloadFolderLookup = std::function<std::optional<std::filesystem::path>()>;

// The searches on this machine.
std::optional<std::filesystem::path>
find_workspace(const std::optional<std::filesystem::path>& download_folder = std::nullopt);
std::optional<std::filesystem::path> find_node();
std::optional<std::string> node_search_path(const std::filesystem::path& node);
EnvLookup process_env();
Searches machine_searches(DownloadFolderLookup download_folder);

} // namespace zv
