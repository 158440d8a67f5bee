/*
 * Takes search-path lists and single paths apart and puts them together again as plain text,
 * without touching the disk. Splitting and joining mirror each other's quoting, so a Windows entry
 * holding a semicolon survives the round trip.
 */
#include "engine/search_path.h"

#include <cctype>

namespace zv {
namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

} // namespace

std::vector<std::string> split_search_path(std::string_view value, PathStyle style) {
  // Starting with one entry means empty text gives one empty entry, and "a::b" gives "a", "" and
  // "b".
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : value) {
    if (style == PathStyle::windows && c == '"') {
      quoted = !quoted;
    } else if (c == (style == PathStyle::windows ? ';' : ':') && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

std::optional<std::string> join_search_path(const std::vector<std::string>& entries,
                                            PathStyle style) {
  const char separator = style == PathStyle::windows ? ';' : ':';
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    if (i > 0) {
      joined += separator;
    }
    if (style == PathStyle::posix) {
      if (entry.find(':') != std::string::npos) {
        return std::nullopt;
      }
      joined += entry;
    } else if (entry.find('"') != std::string::npos) {
      return std::nullopt;
    } else if (entry.find(';') != std::string::npos) {
      // Without the quotes, split_search_path would read this entry as two.
      joined += '"' + entry + '"';
    } else {
      joined += entry;
    }
  }
  return joined;
}

bool is_absolute_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) {
    return !path.empty() && path.front() == '/';
  }
  // The separator is required because "C:x" is relative to the current folder of drive C.
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && is_separator(path[2], style);
  const bool unc = path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style);
  return drive || unc;
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  std::string joined(folder);
  // An empty folder yields the name alone, and an existing trailing separator is not doubled.
  if (!joined.empty() && !is_separator(joined.back(), style)) {
    joined += style == PathStyle::windows ? '\\' : '/';
  }
  joined += name;
  return joined;
}

// Trailing separators are ignored, then the last name and the separators before it are cut. For
// "/usr/bin/node", end is 13, cut is 9 and keep is 8, giving "/usr/bin".
std::optional<std::string> parent_folder(std::string_view path, PathStyle style) {
  std::size_t end = path.size();
  while (end > 1 && is_separator(path[end - 1], style)) {
    --end;
  }
  std::size_t cut = end;
  while (cut > 0 && !is_separator(path[cut - 1], style)) {
    --cut;
  }
  if (cut == 0 || cut == end) {
    return std::nullopt;
  }
  std::size_t keep = cut;
  while (keep > 1 && is_separator(path[keep - 1], style)) {
    --keep;
  }
  // "C:\node.exe" keeps its root separator; so does "/node".
  if (style == PathStyle::windows && keep == 2 && path[1] == ':') {
    // The loop above has cut "C:\node.exe" down to "C:", which would name the drive's current
    // folder instead of its root.
    keep = 3;
  }
  return std::string(path.substr(0, keep));
}

} // namespace zv
