/*
 * Checks the program's embedded icon pixels and copies them into the image type the shell takes.
 */
#include "context/window_icon.hpp"

namespace vessmark {

std::optional<RgbaImage> read_window_icon(const ProgramIcon& icon) {
  constexpr unsigned largest = 1024;  // far above any window icon
  if (icon.width == 0 || icon.height == 0 || icon.width > largest || icon.height > largest) return std::nullopt;
  // Four bytes per pixel; with both sides at most 1024, the product stays small in size_t.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return std::nullopt;
  return RgbaImage{static_cast<int>(icon.width), static_cast<int>(icon.height),
                   std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
}

}  // namespace vessmark
