/*
 * Checks that event names use only ASCII letters, digits, -, /, : and _, and that any other name
 * fails with one fixed message quoting the name as given.
 */
#include "shell/event_name.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(EventName, AcceptsTheEventAlphabet) {
  for (const char* name : {"client-update", "deep-link", "deep-link://new-url", "launcher_update",
                           "a", "Z9", "window://focus"}) {
    EXPECT_TRUE(check_event_name(name)) << name;
  }
}

// The empty name and non-ASCII letters fail too.
TEST(EventName, RefusesAnythingThatCouldLeaveAScriptString) {
  for (const char* name : {"", "client update", "a\"b", "a'b", "a\\b", "a;b", "a.b", "ünï", "a\nb",
                           "a)b", "<x>", "a\u2028b"}) {
    const auto status = check_event_name(name);
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error(), "invalid event name \"" + std::string(name) +
                                  "\": use letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
}

}  // namespace
}  // namespace vessmark
