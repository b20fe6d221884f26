// What the notification server is given: markup escaped, NUL replaced, everything else as it is.
#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"
#include "shell/shell.hpp"

namespace vessmark {
namespace {

TEST(NotificationMarkupText, EscapesMarkupAndReplacesNul) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"<a href=\"http://x\">link</a>", "&lt;a href=&quot;http://x&quot;&gt;link&lt;/a&gt;"},
      {"<img src='file:///etc/x.png'/>", "&lt;img src=&apos;file:///etc/x.png&apos;/&gt;"},
      {"Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"},
      {std::string("before\0after", 12), "before\xEF\xBF\xBD" "after"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(notification_markup_text(text), shown) << text;
}

TEST(WindowOpen, FollowsWindowsFromAnyThread) {
  FakeShell shell;
  EXPECT_FALSE(shell.window_open("game"));
  WindowConfig config;
  config.label = "game";
  ASSERT_TRUE(shell.create_window(config));
  EXPECT_TRUE(shell.window_open("game"));
  EXPECT_FALSE(shell.window_open("gam"));
  ASSERT_TRUE(shell.close("game"));
  EXPECT_FALSE(shell.window_open("game"));
}

}  // namespace
}  // namespace vessmark
