/*
 * Checks which relative paths is_safe_relative_path accepts, and which pieces relative_path_parts
 * splits a path into.
 */
#include "core/relative_path.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(SafeRelativePath, AcceptsPlainRelativePathsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"main.js", true},   {"lib/util.js", true}, {"lib/./util.js", true}, {"lib//util.js", true},
      {"", false},         {"./main.js", false},  {"/main.js", false},     {"C:main.js", false},
      {"a\\b.js", false},  {"../x.js", false},    {"lib/../x.js", false},  {"a\x01.js", false},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_relative_path(path), safe) << path;
}

TEST(SafeRelativePath, GivesTheNamesWithoutEmptyAndDotPieces) {
  // "//", a trailing slash and "." pieces add no names, so the result is just the three names.
  EXPECT_EQ(relative_path_parts("a/./b//c/"), (std::vector<std::string_view>{"a", "b", "c"}));
  // The length is given so the NUL stays in the view. The NUL makes the whole path fail with
  // nullopt.
  EXPECT_EQ(relative_path_parts(std::string_view("a/\0b", 4)), std::nullopt);
}

}  // namespace
}  // namespace vessmark
