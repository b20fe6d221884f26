/*
 * Checks that read_window_icon returns an RGBA image only when the pixel bytes exactly fill width
 * × height × 4, and that the built context gets a 32 × 32 default window icon.
 */
#include "context/window_icon.hpp"

#include <gtest/gtest.h>

#include "context/builtin_config.hpp"

namespace vessmark {
namespace {

TEST(WindowIcon, TheProgramIconBecomesTheDefaultWindowIcon) {
  const AppContext context = build_app_context({});
  ASSERT_TRUE(context.default_window_icon.has_value());
  const RgbaImage& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // Four bytes per pixel: 32 × 32 × 4 = 4096.
  ASSERT_EQ(icon.pixels.size(), 32u * 32u * 4u);
  // A round badge: the corners are see-through, the middle is not.
  EXPECT_EQ(icon.pixels[3], 0);
  EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(WindowIcon, PixelsThatDoNotFillTheSizeLeaveTheIconOut) {
  const std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x80);
  const std::span<const std::uint8_t> all(pixels);
  struct Case {
    ProgramIcon icon;
    bool read;
  };
  // A 2 × 2 image needs exactly 16 bytes, so 15 bytes fail and so does 16 bytes for 2 × 1. A zero
  // size fails even with a matching empty span.
  const Case cases[] = {
      {{2, 2, all}, true},
      {{2, 2, all.first(15)}, false},
      {{2, 1, all}, false},
      {{0, 0, {}}, false},
      {{2048, 2048, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.icon.width) + " x " + std::to_string(c.icon.height));
    const auto icon = read_window_icon(c.icon);
    ASSERT_EQ(icon.has_value(), c.read);
    if (icon) {
      // An accepted icon keeps its pixel bytes unchanged.
      EXPECT_EQ(icon->pixels, pixels);
    }
  }
}

}  // namespace
}  // namespace vessmark
