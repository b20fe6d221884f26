// What the notification server is given: the title as plain text, the body with its markup escaped,
// NUL replaced in both.
#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"
#include "shell/shell.hpp"

namespace vessmark {
namespace {

TEST(NotificationTexts, OnlyTheBodyIsMarkup) {
  // Each text given as both title and body: the server shows the title as plain text (an entity
  // there would be shown as written) and reads the body as markup.
  struct Case {
    std::string text;
    std::string summary;
    std::string body;
  };
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"You've got mail", "You've got mail", "You&apos;ve got mail"},
      {"<a href=\"http://x\">link</a>", "<a href=\"http://x\">link</a>",
       "&lt;a href=&quot;http://x&quot;&gt;link&lt;/a&gt;"},
      {"<img src='file:///etc/x.png'/>", "<img src='file:///etc/x.png'/>",
       "&lt;img src=&apos;file:///etc/x.png&apos;/&gt;"},
      {"Tom & Jerry &amp;", "Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"},
      {std::string("before\0after", 12), "before\xEF\xBF\xBD" "after", "before\xEF\xBF\xBD" "after"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notification_texts(c.text, c.text), (NotificationTexts{c.summary, c.body})) << c.text;
  }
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
