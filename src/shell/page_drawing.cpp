#include "shell/page_drawing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vessmark {
namespace {

// The words Mesa reads as a switch turned on (any case); other values are taken as off.
bool mesa_switch_on(std::string_view value) {
  std::string lower(value);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> on{"1", "y", "yes", "t", "true"};
  return std::ranges::find(on, lower) != on.end();
}

}  // namespace

PageDrawing choose_page_drawing(const GraphicsFacts& facts) {
  if (facts.player_forces_gpu) return PageDrawing::accelerated;
  if (facts.engine_switch_set) return PageDrawing::engine_default;
  const bool software = !facts.render_node || (facts.mesa_software && mesa_switch_on(*facts.mesa_software));
  return software ? PageDrawing::unaccelerated : PageDrawing::engine_default;
}

PageDrawing window_drawing(PageDrawing chosen, bool own_page) {
  return chosen == PageDrawing::unaccelerated && !own_page ? PageDrawing::engine_default : chosen;
}

}  // namespace vessmark
