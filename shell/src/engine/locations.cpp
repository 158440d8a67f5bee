/*
 * Builds ordered lists of places where the workspace folder and Node.js may be, then tests them on
 * disk and takes the first that fits. The list builders take the environment as a lookup function
 * and the path style as a parameter, so they touch no files and can be run for either platform.
 * The searches near the end feed them the real environment and native style, and machine_searches
 * bundles the two as callbacks for the Shell. Order in a list is priority, so moving an entry
 * changes which installation wins.
 */
#include "engine/locations.h"

#include <algorithm>
#include <charconv>

#include "engine/shell.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace zv {
namespace {

std::string node_program(PathStyle style) {
  return style == PathStyle::windows ? "node.exe" : "node";
}

// XDG folders must be absolute; anything else falls back to the default.
std::optional<std::string> data_home(const EnvLookup& env) {
  // A relative XDG_DATA_HOME is passed over in favour of HOME; with neither usable the result is
  // nullopt and the caller adds no per-user candidate.
  if (auto value = env("XDG_DATA_HOME"); value && is_absolute_path(*value, PathStyle::posix)) {
    return value;
  }
  if (auto home = env("HOME")) {
    return join_path(*home, ".local/share", PathStyle::posix);
  }
  return std::nullopt;
}

// Splits at dots and reads the leading digits of each piece: "v20.11.1" gives {20, 11, 1}, and
// "18.0.0-rc.1" gives {18, 0, 0, 1}. A piece that doesn't start with a number, or overflows int,
// becomes -1 and so sorts below ordinary releases.
std::vector<int> version_numbers(std::string_view text) {
  if (!text.empty() && text.front() == 'v') {
    text.remove_prefix(1);
  }
  std::vector<int> numbers;
  while (!text.empty()) {
    int number = 0;
    const auto [rest, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    numbers.push_back(failure == std::errc() ? number : -1);
    const auto dot = text.find('.');
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return numbers;
}

} // namespace

// ZORVANE_HOME comes first, so a user's own setting beats a workspace beside the program, which in
// turn beats the standard install folders. Nothing is checked for existence here; first_workspace
// does that.
std::vector<std::string> workspace_candidates(const EnvLookup& env,
                                              const std::optional<std::string>& program_file,
                                              PathStyle style) {
  std::vector<std::string> candidates;
  if (auto home = env("ZORVANE_HOME")) {
    candidates.push_back(*home);
  }
  if (program_file) {
    if (auto folder = parent_folder(*program_file, style)) {
      candidates.push_back(join_path(*folder, "workspace", style));
      candidates.push_back(*folder);
    }
  }
  if (style == PathStyle::windows) {
    if (auto local = env("LOCALAPPDATA")) {
      candidates.push_back(
          join_path(join_path(*local, "Programs", style), "Zorvane Workspace", style));
    }
  } else {
    if (auto data = data_home(env)) {
      candidates.push_back(join_path(*data, "zorvane-workspace", style));
    }
    candidates.emplace_back("/opt/zorvane-workspace");
  }
  return candidates;
}

std::vector<std::string> node_candidates(const EnvLookup& env, PathStyle style,
                                         const std::vector<std::string>& nvm_nodes) {
  std::vector<std::string> candidates;
  if (auto path = env("PATH")) {
    for (const auto& entry : split_search_path(*path, style)) {
      if (is_absolute_path(entry, style)) {
        candidates.push_back(join_path(entry, node_program(style), style));
      }
    }
  }
  // Adds one path below the variable's folder, or nothing when the variable is unset. With
  // LOCALAPPDATA as C:\L, the call below adds C:\L\Programs\nodejs\node.exe.
  const auto add = [&](const char* variable, std::initializer_list<const char*> parts) {
    if (auto value = env(variable)) {
      std::string candidate = *value;
      for (const char* part : parts) {
        candidate = join_path(candidate, part, style);
      }
      candidates.push_back(candidate);
    }
  };
  if (style == PathStyle::windows) {
    add("ProgramFiles", {"nodejs", "node.exe"});
    add("ProgramFiles(x86)", {"nodejs", "node.exe"});
    add("ProgramW6432", {"nodejs", "node.exe"});
    add("LOCALAPPDATA", {"Programs", "nodejs", "node.exe"});
    add("NVM_SYMLINK", {"node.exe"});
    return candidates;
  }
  candidates.emplace_back("/usr/local/bin/node");
  candidates.emplace_back("/usr/bin/node");
  add("HOME", {".local", "bin", "node"});
  add("HOME", {".volta", "bin", "node"});
  // Kept in the order given, so the newest version is tried first, but only after the search path
  // and the fixed places have failed.
  candidates.insert(candidates.end(), nvm_nodes.begin(), nvm_nodes.end());
  return candidates;
}

bool node_version_less(std::string_view a, std::string_view b) {
  // Vectors compare number by number, so {9, 0, 0} comes before {20, 11, 1}, where plain text
  // would put "v9" last. A shorter list that is a prefix of the other comes first.
  return version_numbers(a) < version_numbers(b);
}

std::vector<std::string> nvm_node_programs(const std::filesystem::path& home) {
  std::vector<std::string> versions;
  std::error_code error;
  // With the error code, a missing nvm folder gives an empty range instead of an exception, and so
  // an empty result.
  for (const auto& entry :
       std::filesystem::directory_iterator(home / ".nvm/versions/node", error)) {
    versions.push_back(entry.path().filename().string());
  }
  // The swapped arguments turn the ascending comparison into newest first.
  std::sort(versions.begin(), versions.end(),
            [](const auto& a, const auto& b) { return node_version_less(b, a); });
  std::vector<std::string> programs;
  for (const auto& version : versions) {
    programs.push_back((home / ".nvm/versions/node" / version / "bin/node").string());
  }
  return programs;
}

// Putting Node's own folder first makes a child that looks up "node" find this one before others.
// For /opt/n/bin/node and a PATH of /usr/bin the result is /opt/n/bin:/usr/bin. It is nullopt when
// an entry can't be written in the style's syntax.
std::optional<std::string> node_search_path(const std::string& node, const EnvLookup& env,
                                            PathStyle style) {
  std::vector<std::string> entries;
  if (auto folder = parent_folder(node, style)) {
    entries.push_back(*folder);
  }
  if (auto path = env("PATH")) {
    const auto current = split_search_path(*path, style);
    entries.insert(entries.end(), current.begin(), current.end());
  }
  return join_search_path(entries, style);
}

bool is_regular_file_at(const std::filesystem::path& path) {
  std::error_code error;
  // Links are followed, so a link to a regular file counts; a missing or unreadable path gives
  // false rather than an exception.
  return std::filesystem::is_regular_file(path, error);
}

std::filesystem::path from_working_folder(const std::filesystem::path& path) {
  if (!path.is_relative()) {
    return path;
  }
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  // If the working folder can't be read, the path goes back still relative.
  return error ? path : here / path;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // This compares the files' identity on disk, which sees through links but needs the folders to
  // exist. On failure it yields false and the text comparison below decides.
  if (std::filesystem::equivalent(a, b, error)) {
    return true;
  }
  const auto plain = [](const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // Normalising "/a/b/" keeps the last slash, which leaves an empty filename; taking the parent
    // drops it, so it equals "/a/b".
    return normal.has_filename() ? normal : normal.parent_path();
  };
  return plain(a) == plain(b);
}

std::optional<std::filesystem::path>
first_workspace(const std::vector<std::string>& candidates,
                const std::optional<std::filesystem::path>& download_folder) {
  for (const auto& candidate : candidates) {
    // Tested before bridge.js is looked for, and only this candidate is skipped; later ones still
    // get their turn.
    if (download_folder && same_folder(utf8_path(candidate), *download_folder)) {
      continue;
    }
    if (is_regular_file_at(utf8_path(candidate) / "bridge.js")) {
      return utf8_path(candidate);
    }
  }
  return std::nullopt;
}

EnvLookup process_env() {
  return [](const std::string& name) { return env_value(name); };
}

std::optional<std::filesystem::path>
find_workspace(const std::optional<std::filesystem::path>& download_folder) {
  std::optional<std::string> program;
  if (auto file = program_file()) {
    program = file->string();
  }
  return first_workspace(workspace_candidates(process_env(), program, NATIVE_STYLE),
                         download_folder);
}

std::optional<std::filesystem::path> find_node() {
  std::vector<std::string> nvm;
  if (auto home = env_value("HOME"); home && NATIVE_STYLE == PathStyle::posix) {
    nvm = nvm_node_programs(*home);
  }
  for (const auto& candidate : node_candidates(process_env(), NATIVE_STYLE, nvm)) {
    // Only the file's presence is tested; the program is not run and its version is not read.
    if (is_regular_file_at(utf8_path(candidate))) {
      return utf8_path(candidate);
    }
  }
  return std::nullopt;
}

std::optional<std::string> node_search_path(const std::filesystem::path& node) {
  return node_search_path(node.string(), process_env(), NATIVE_STYLE);
}

Searches machine_searches() {
  return machine_searches({});
}

Searches machine_searches(DownloadFolderLookup download_folder) {
  // The lookup is copied into the callback, which outlives this call, and is asked at each search
  // rather than now. An empty one must not be called, as std::function would throw; it means no
  // folder is excluded.
  return {[download_folder] {
            return find_workspace(download_folder ? download_folder() : std::nullopt);
          },
          [] { return find_node(); }};
}

} // namespace zv
