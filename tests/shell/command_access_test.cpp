/*
 * Tests the access and origin rules without a shell. It covers which window and page get the
 * program's commands by default, the refusal and not-found texts, the name and message limits with
 * how long names are shortened, and how addresses map to asset paths and window URLs. Each table
 * row is traced into its failure message.
 */
#include "shell/app_origin.hpp"
#include "shell/command_access.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(DefaultCommandAccess, OnlyTheMainWindowsOwnPages) {
  struct Case {
    const char* window;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "vessmark://app/index.html", true},
      {"main", "vessmark://app/", true},
      {"main", "vessmark://app", true},
      {"main", "vessmark://app/index.html?x=1#top", true},
      {"game", "vessmark://app/index.html", false},
      {"Main", "vessmark://app/index.html", false},
      {"", "vessmark://app/index.html", false},
      {"main", "http://127.0.0.1:43610/index.html", false},
      {"main", "https://vessmark.example/", false},
      {"main", "vessmark://app.example/index.html", false},
      {"main", "vessmark://app@evil/index.html", false},
      {"main", "vessmark://app:8080/index.html", false},
      {"main", "vessmark://other/index.html", false},
      {"main", "about:blank", false},
      {"main", "data:text/html,<p>x</p>", false},
      {"main", "", false},
  };
  for (const auto& c : cases) {
    // The third field is filled by is_app_page just as a shell would fill it. The name stays
    // get_config in every row, so only the window and the address vary.
    CommandCall call{c.window, c.url, is_app_page(c.url), "get_config", "{}"};
    EXPECT_EQ(default_command_access(call), c.allowed) << c.window << " " << c.url;
  }
}

TEST(DefaultCommandAccess, RefusalAndNotFoundTextsCarryTheNameAsSent) {
  EXPECT_EQ(command_refused_text("launch_game"), "Command launch_game not allowed by ACL");
  EXPECT_EQ(command_refused_text("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

// A name passes up to command_name_limit bytes. Beyond that, the refusal quotes only the first 64
// bytes plus an ellipsis: the 50 MiB name becomes get_config and 54 x, 64 bytes in all.
TEST(DefaultCommandAccess, ANameOverTheLimitIsRefusedWithItsStartOnly) {
  const std::string at_limit(command_name_limit, 'a');
  const std::string huge = "get_config" + std::string(50u << 20, 'x');
  struct Case {
    const char* what;
    std::string name;
    bool refused;
    std::string text;
  };
  const Case cases[] = {
      {"the longest name that passes", at_limit, false, ""},
      {"one byte more", at_limit + "b", true, "Command " + std::string(64, 'a') + "... not allowed by ACL"},
      {"50 MB", huge, true, "Command get_config" + std::string(54, 'x') + "... not allowed by ACL"},
      // The start is cut between characters, never inside one: "é" is two bytes, the 64th byte
      // would be the first half of the 32nd.
      {"two-byte characters", "a" + [] {
         std::string text;
         for (int i = 0; i < 200; ++i) text += "\xc3\xa9";
         return text;
       }(),
       true, "Command a" + [] {
         std::string text;
         for (int i = 0; i < 31; ++i) text += "\xc3\xa9";
         return text;
       }() + "... not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(command_name_too_long(c.name), c.refused);
    if (c.refused) {
      EXPECT_EQ(command_name_too_long_text(c.name), c.text);
    }
  }
}

// Units are UTF-16 code units of the name and arguments together: get_config and {} give 10 + 2 =
// 12, and a with a quoted pair of two-byte characters gives 5.
TEST(CommandMessage, UnitsAreCountedAsThePageCountsItsText) {
  struct Case {
    const char* what;
    std::string name;
    std::string args;
    std::size_t units;
  };
  const Case cases[] = {
      {"empty", "", "", 0},
      {"ASCII", "get_config", "{}", 12},
      {"two-byte characters count one", "a", "\"\xc3\xa9\xc3\xa9\"", 5},
      {"three-byte characters count one", "", "\xe2\x82\xac", 1},
      {"four-byte characters count two", "", "\xf0\x9f\x8e\xae", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(command_message_units(c.name, c.args), c.units);
  }
  EXPECT_FALSE(command_message_too_large(command_message_limit));
  EXPECT_TRUE(command_message_too_large(command_message_limit + 1));
}

TEST(AppOrigin, AssetRequestPath) {
  struct Case {
    const char* url;
    std::string path;
  };
  // Only an authority of exactly app yields a path, with query and fragment cut and percent
  // escapes kept as they are. A bare origin maps to /.
  const Case cases[] = {
      {"vessmark://app", "/"},
      {"vessmark://app/", "/"},
      {"vessmark://app/index.html", "/index.html"},
      {"vessmark://app/music/theme.mp3?v=2#t", "/music/theme.mp3"},
      {"vessmark://app?x", "/"},
      {"vessmark://app/scenes/login%2Ddusk.png", "/scenes/login%2Ddusk.png"},
      // Off the origin nothing of the address is kept: the empty path, i.e. the page document.
      {"vessmark://apps/index.html", ""},
      {"vessmark://app.x/index.html", ""},
      {"vessmark://other/music/theme.mp3", ""},
      {"vessmark://app:1/assets/index-73HhvUNA.js", ""},
      {"vessmark://app@evil/index.html", ""},
      {"vessmark:app/index.html", ""},
      {"vessmark:///index.html", ""},
      {"http://app/index.html", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_request_path(c.url), c.path) << c.url;
}

TEST(AppOrigin, WindowUrlsResolveAgainstTheOriginUnlessAbsolute) {
  EXPECT_EQ(resolve_window_url("index.html"), "vessmark://app/index.html");
  EXPECT_EQ(resolve_window_url("/index.html"), "vessmark://app/index.html");
  EXPECT_EQ(resolve_window_url(""), "vessmark://app/");
  EXPECT_EQ(resolve_window_url("http://127.0.0.1:43610/index.html?t=1"),
            "http://127.0.0.1:43610/index.html?t=1");
  EXPECT_EQ(resolve_window_url("about:blank"), "about:blank");
  EXPECT_EQ(resolve_window_url("scenes/a:b.png"), "vessmark://app/scenes/a:b.png");
}

}  // namespace
}  // namespace vessmark
