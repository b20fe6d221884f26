// One rule reads every number that a launcher hands on in another's environment: what it names,
// and whether it is named as a launcher names it.
#include "platform/handle_handover.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vessmark {
namespace {

TEST(NamedNumber, NamesANumberInAnySpellingAndIsPlainOnlyAsALauncherWritesIt) {
  const struct {
    std::string text;
    std::optional<std::int64_t> value;  // nothing: names nothing
    bool plain = false;
  } cases[] = {
      {"5", 5, true},
      {"18", 18, true},
      {"0", 0, true},
      {"2147483648", 2147483648, true},
      {"018", 18},
      {"05", 5},
      {"00", 0},
      {"+5", 5},
      {" 5", 5},
      {"5 ", 5},
      {"\t5\n", 5},
      {" +018 ", 18},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {"5x", std::nullopt},
      {"5 5", std::nullopt},
      {"0x12", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const auto read = read_named_number(c.text);
    ASSERT_EQ(read.has_value(), c.value.has_value());
    if (!read) continue;
    EXPECT_EQ(read->value, *c.value);
    EXPECT_EQ(read->plain, c.plain);
  }
}

// Standard input, output and error are never handed on, in any spelling, nor a number no handle has.
TEST(NamedHandle, NeverNamesTheStandardStreams) {
  const struct {
    std::string text;
    int handle;  // -1: names nothing
    bool plain = false;
  } cases[] = {
      {"3", 3, true}, {"03", 3}, {"2", -1}, {"02", -1}, {"+0", -1}, {"2147483647", 2147483647, true},
      {"2147483648", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const auto read = read_named_handle(c.text);
    ASSERT_EQ(read.has_value(), c.handle >= 0);
    if (!read) continue;
    EXPECT_EQ(read->handle, c.handle);
    EXPECT_EQ(read->plain, c.plain);
  }
}

}  // namespace
}  // namespace vessmark
