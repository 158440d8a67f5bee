// A damaged placement file never yields a window without a size.
#include <cstdlib>

#include "app/placement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto placements =
      zv::parse_placements(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [label, placement] : placements) {
    if (placement.width <= 0 || placement.height <= 0) {
      std::abort();
    }
  }
  const auto again = zv::parse_placements(zv::placements_json(placements));
  if (again.size() != placements.size()) {
    std::abort();
  }
  return 0;
}
