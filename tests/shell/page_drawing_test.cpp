/*
 * Checks how the drawing mode for pages is chosen from graphics facts, and how each window's mode
 * is derived from that choice. Each case fills a GraphicsFacts, passes it to choose_page_drawing,
 * and compares the result.
 */
#include "shell/page_drawing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vessmark {
namespace {

struct Case {
  const char* name;
  bool player_forces_gpu;
  bool render_node;
  // nullopt means Mesa's switch is not set at all; the cases keep that apart from a switch set to
  // an empty string.
  std::optional<std::string_view> mesa_software;
  bool engine_switch_set;
  PageDrawing expected;
};

TEST(PageDrawing, PaintsWithoutCompositingOnlyWhereNoCardDraws) {
  using enum PageDrawing;
  constexpr auto unset = std::nullopt;
  // Precedence, as the rows show: the player's forcing wins over everything, then the engine's own
  // switch, then a Mesa switch of "1" or "True", then a missing render node.
  const Case cases[] = {
      {"a render node: the engine decides", false, true, unset, false, engine_default},
      {"no render node: software GL only", false, false, unset, false, unaccelerated},
      {"Mesa told to draw in software", false, true, "1", false, unaccelerated},
      {"Mesa's switch as a word", false, true, "True", false, unaccelerated},
      {"Mesa's switch set empty", false, true, "", false, engine_default},
      {"Mesa's switch off as 0", false, true, "0", false, engine_default},
      {"Mesa's switch off as a word", false, true, "FALSE", false, engine_default},
      {"the player forced the card on", true, false, "1", false, accelerated},
      {"the engine's own switch set by hand", false, false, "1", true, engine_default},
      {"the player wins over the engine's switch", true, true, unset, true, accelerated},
  };
  for (const auto& c : cases) {
    GraphicsFacts facts;
    facts.player_forces_gpu = c.player_forces_gpu;
    facts.render_node = c.render_node;
    facts.mesa_software = c.mesa_software;
    facts.engine_switch_set = c.engine_switch_set;
    // The case name is streamed into the failure message so a failing row can be identified.
    EXPECT_EQ(choose_page_drawing(facts), c.expected) << c.name;
  }
}

TEST(PageDrawing, LeavesAWindowOnAWebAddressToTheEngine) {
  using enum PageDrawing;
  // Only unaccelerated with false changes, to engine_default; accelerated and engine_default pass
  // through unchanged.
  EXPECT_EQ(window_drawing(unaccelerated, true), unaccelerated);
  EXPECT_EQ(window_drawing(unaccelerated, false), engine_default);
  EXPECT_EQ(window_drawing(accelerated, false), accelerated);
  EXPECT_EQ(window_drawing(engine_default, true), engine_default);
}

}  // namespace
}  // namespace vessmark
