/*
 * Checks that new_uuid_simple and new_uuid_hyphenated give lowercase-hex version-4 UUIDs, with the
 * variant nibble in 8, 9, a or b, over 64 rounds, and that no value repeats.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vessmark {
namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Uuid, VersionFourInBothForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string simple = new_uuid_simple();
    ASSERT_EQ(simple.size(), 32u);
    for (const char c : simple) ASSERT_TRUE(lower_hex(c)) << simple;
    EXPECT_EQ(simple[12], '4') << simple;
    EXPECT_NE(std::string("89ab").find(simple[16]), std::string::npos) << simple;

    const std::string hyphenated = new_uuid_hyphenated();
    ASSERT_EQ(hyphenated.size(), 36u);
    for (size_t k = 0; k < hyphenated.size(); ++k) {
      const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
      EXPECT_TRUE(dash ? hyphenated[k] == '-' : lower_hex(hyphenated[k])) << hyphenated;
    }
    // The hyphens at 8 and 13 shift the version nibble from 12 to 14 and the variant nibble from
    // 16 to 19.
    EXPECT_EQ(hyphenated[14], '4') << hyphenated;
    EXPECT_NE(std::string("89ab").find(hyphenated[19]), std::string::npos) << hyphenated;
    seen.insert(simple);
    seen.insert(hyphenated);
  }
  // Both forms go into one set. The simple form has no hyphens, so 128 entries means no repeat
  // within either form.
  EXPECT_EQ(seen.size(), 128u);
}

}  // namespace
}  // namespace vessmark
