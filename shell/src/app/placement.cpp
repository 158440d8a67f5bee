#include "app/placement.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/file.h"

namespace zv {
namespace {

using nlohmann::json;

constexpr int REACHABLE_SPAN = 48;
// Beyond what any screen holds, with room to add a size to a position;
// larger numbers were edited by hand or corrupted, and are not used.
constexpr std::int64_t PLACEMENT_LIMIT = 32767;
// Links followed before a save gives up, as the system's own limit does.
constexpr int LINK_HOPS_LIMIT = 40;
// A few hundred bytes a window; a larger file is not ours to read.
constexpr std::uintmax_t PLACEMENT_FILE_LIMIT = 1024 * 1024;
constexpr int TEMPORARY_ATTEMPTS = 8;

template <class T> std::optional<T> field(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) {
    return std::nullopt;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (found->is_boolean()) {
      return found->template get<bool>();
    }
  } else if (found->is_number_unsigned()) {
    const auto value = found->template get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(PLACEMENT_LIMIT)) {
      return static_cast<T>(value);
    }
  } else if (found->is_number_integer()) {
    const auto value = found->template get<std::int64_t>();
    if (value >= -PLACEMENT_LIMIT && value <= PLACEMENT_LIMIT) {
      return static_cast<T>(value);
    }
  }
  return std::nullopt;
}

} // namespace

Placements parse_placements(std::string_view text) {
  Placements result;
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) {
    return result;
  }
  for (const auto& [label, entry] : parsed.items()) {
    const auto width = entry.is_object() ? field<int>(entry, "width") : std::nullopt;
    const auto height = entry.is_object() ? field<int>(entry, "height") : std::nullopt;
    if (!width || !height || *width <= 0 || *height <= 0) {
      continue;
    }
    Placement placement;
    placement.width = *width;
    placement.height = *height;
    placement.x = field<int>(entry, "x");
    placement.y = field<int>(entry, "y");
    placement.maximized = field<bool>(entry, "maximized").value_or(false);
    placement.fullscreen = field<bool>(entry, "fullscreen").value_or(false);
    placement.decorated = field<bool>(entry, "decorated").value_or(true);
    result[label] = placement;
  }
  return result;
}

std::string placements_json(const Placements& placements) {
  json result = json::object();
  for (const auto& [label, placement] : placements) {
    json entry = {{"width", placement.width},
                  {"height", placement.height},
                  {"maximized", placement.maximized},
                  {"fullscreen", placement.fullscreen},
                  {"decorated", placement.decorated}};
    if (placement.x && placement.y) {
      entry["x"] = *placement.x;
      entry["y"] = *placement.y;
    }
    result[label] = entry;
  }
  return result.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Placements load_placements(const std::filesystem::path& file) {
  return parse_placements(read_regular_file(file, PLACEMENT_FILE_LIMIT).value_or(""));
}

namespace {

// Beside the file, under a name nobody can guess, created where nothing is:
// in a folder another user can write, a link they placed at a known name
// would send our writes to a file of their choosing.
std::optional<std::pair<std::filesystem::path, FileHandle>>
new_temporary_beside(const std::filesystem::path& file) {
  std::random_device random;
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".new-%08x%08x", random(), random());
    auto temporary = std::filesystem::path(file).concat(suffix);
    if (auto opened = open_new_file(temporary)) {
      return std::pair{std::move(temporary), std::move(*opened)};
    }
  }
  return std::nullopt;
}

} // namespace

bool save_placements(const std::filesystem::path& link_or_file, const Placements& placements) {
  std::error_code error;
  // A file kept elsewhere behind a link (a dotfiles folder) is written
  // there, and the link stays; a link to a file not made yet (its first
  // save) is followed too. Only the user's own links are followed: one that
  // another user placed would have us replace a file of their choosing.
  auto file = link_or_file;
  for (int hop = 0; std::filesystem::is_symlink(std::filesystem::symlink_status(file, error));
       ++hop) {
    const auto target = std::filesystem::read_symlink(file, error);
    if (error || hop == LINK_HOPS_LIMIT || !owned_by_user(file)) {
      return false;
    }
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  std::filesystem::create_directories(file.parent_path(), error);
  auto temporary = new_temporary_beside(file);
  if (!temporary) {
    return false;
  }
  const bool written = write_all(temporary->second, placements_json(placements));
  temporary->second = FileHandle();
  if (!written) {
    std::filesystem::remove(temporary->first, error);
    return false;
  }
  std::filesystem::rename(temporary->first, file, error);
  if (error) {
    std::filesystem::remove(temporary->first, error);
    return false;
  }
  return true;
}

bool reachable_on_monitors(const Rect& window, const std::vector<Rect>& monitors) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const Rect& monitor) {
    const int left = std::max(window.x, monitor.x);
    const int right = std::min(window.x + window.width, monitor.x + monitor.width);
    const int top = std::max(window.y, monitor.y);
    const int bottom = std::min(window.y + window.height, monitor.y + monitor.height);
    // The title bar too: a window whose top edge lies above the monitor
    // could be seen but no longer moved.
    const bool title_bar_on_it = window.y > monitor.y - REACHABLE_SPAN;
    return right - left >= REACHABLE_SPAN && bottom - top >= REACHABLE_SPAN && title_bar_on_it;
  });
}

} // namespace zv
