#pragma once
// How the web engine draws the pages: composited with OpenGL, or painted straight into the window.
//
// Composited drawing pays off with a graphics card. With a software rasteriser standing in for
// one (Mesa's llvmpipe), every frame is painted and then composited again on the processor, at
// many times the cost of painting the changed rectangle alone: the login scene's fire took one
// and a half cores that way and under half a core painted directly, the slides' steps a third
// more, and the web process held twice the memory. So where the machine offers no graphics card
// to draw with, the pages are painted without compositing, unless the player forced the card on
// in the settings or the engine's own environment switches were set by hand.
//
// Any thread; no side effects.
#include <optional>
#include <string_view>

namespace vessmark {

enum class PageDrawing {
  engine_default,  // as the engine decides
  accelerated,     // always composited with OpenGL
  unaccelerated,   // painted without compositing
};

struct GraphicsFacts {
  bool player_forces_gpu = false;  // the settings' graphics-card switch
  bool render_node = false;        // a GPU render node (/dev/dri/renderD*) is there
  // LIBGL_ALWAYS_SOFTWARE, when set: Mesa then draws in software whatever card there is.
  std::optional<std::string_view> mesa_software;
  // WEBKIT_DISABLE_COMPOSITING_MODE or WEBKIT_FORCE_COMPOSITING_MODE is set (someone chose
  // already), or the session is driven through WebDriver.
  bool engine_switch_set = false;
};

PageDrawing choose_page_drawing(const GraphicsFacts& facts);

// The facts of this machine and process: the player's switch and a driven session as given, a GPU
// render node under /dev/dri, and Mesa's and the engine's switches from the environment. Read once,
// at start; a benchmark's bare web view reads them the same way to draw as the launcher does.
GraphicsFacts read_graphics_facts(bool player_forces_gpu, bool automation);

// The drawing of one window, given the choice above. Painting without compositing is for the
// launcher's own pages, which stand still most of the time; a window that opens a web address
// (the game) is drawn as the engine decides, since it may need OpenGL itself.
PageDrawing window_drawing(PageDrawing chosen, bool own_page);

}  // namespace vessmark
