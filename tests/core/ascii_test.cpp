#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vessmark {
namespace {

// Only the 26 ASCII capitals change: their neighbours in the table, digits and the bytes of a UTF-8
// sequence (a capital outside ASCII too) stay as they are.
TEST(AsciiLower, ChangesTheAsciiCapitalsAlone) {
  const struct {
    std::string text, lowered;
  } cases[] = {
      {"", ""},
      {"HTTPS://Example.COM", "https://example.com"},
      {"@AZ[`az{", "@az[`az{"},
      {"0x1F-FF", "0x1f-ff"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // ÉTÉ: the É stays
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lowered) << c.text;
  }
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<char>(byte);
    const bool capital = byte >= 'A' && byte <= 'Z';
    EXPECT_EQ(to_ascii_lower(c), capital ? static_cast<char>(byte + ('a' - 'A')) : c) << byte;
  }
}

}  // namespace
}  // namespace vessmark
