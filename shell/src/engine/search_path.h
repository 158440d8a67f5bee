#pragma once
// Search-path and path-text rules of both platforms, as pure functions, so the
// Windows rules are tested wherever the core builds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum class PathStyle { posix, windows };

#ifdef _WIN32
constexpr PathStyle NATIVE_STYLE = PathStyle::windows;
#else
constexpr PathStyle NATIVE_STYLE = PathStyle::posix;
#endif

// POSIX: split at ':'. Windows: split at ';' except between double quotes,
// which are dropped.
std::vector<std::string> split_search_path(std::string_view value, PathStyle style);

// The reverse. An entry that cannot be written (POSIX: holds ':'; Windows:
// holds '"') fails the whole join; a Windows entry with ';' is quoted.
std::optional<std::string> join_search_path(const std::vector<std::string>& entries,
                                            PathStyle style);

bool is_absolute_path(std::string_view path, PathStyle style);
std::string join_path(std::string_view folder, std::string_view name, PathStyle style);
// The containing folder; nullopt for a bare name or a root.
std::optional<std::string> parent_folder(std::string_view path, PathStyle style);

} // namespace zv
