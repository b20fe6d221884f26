#include "shell/page_drawing.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/ascii.hpp"

namespace vessmark {
namespace {

// The words Mesa reads as a switch turned on (any case); other values are taken as off.
bool mesa_switch_on(std::string_view value) {
  const std::string lower = ascii_lower(value);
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

GraphicsFacts read_graphics_facts(bool player_forces_gpu, bool automation) {
  GraphicsFacts facts;
  facts.player_forces_gpu = player_forces_gpu;
  // WebKitGTK 2.50's WebDriver screenshot ends the program (a fault in the engine) on a page
  // painted without compositing once it has scrolled areas or a second window: a driven session
  // draws as the engine decides.
  facts.engine_switch_set = automation;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) facts.render_node = true;
  }
  if (const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE")) facts.mesa_software = value;
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE")) {
    facts.engine_switch_set = true;
  }
  return facts;
}

PageDrawing window_drawing(PageDrawing chosen, bool own_page) {
  return chosen == PageDrawing::unaccelerated && !own_page ? PageDrawing::engine_default : chosen;
}

}  // namespace vessmark
