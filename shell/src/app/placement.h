#pragma once
// The remembered size and place of each window, kept as a small JSON file in
// the user's configuration folder. Visibility is never remembered. A file
// that cannot be read or parsed counts as empty; saving replaces it whole.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Placement {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

using Placements = std::map<std::string, Placement>;

constexpr const char* PLACEMENT_FILE = "window-state.json";

Placements parse_placements(std::string_view json);
std::string placements_json(const Placements& placements);

Placements load_placements(const std::filesystem::path& file);
// Written to a temporary file first, so a failed save leaves the old file.
bool save_placements(const std::filesystem::path& file, const Placements& placements);

// A remembered position is used only when enough of the window would lie on
// one of the monitors to be seen and grabbed, its title bar included (a
// window left on a monitor above, since unplugged, shows only its bottom).
bool reachable_on_monitors(const Rect& window, const std::vector<Rect>& monitors);

} // namespace zv
