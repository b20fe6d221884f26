#include "shell/navigation_rule.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/url.hpp"

namespace vessmark {
namespace {

TEST(NavigationRule, WebAddressesByOriginOthersByScheme) {
  const NavigationRule rule{{"http://127.0.0.1:43610", "https://site.example"}, {"about", "data"}};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:43610/index.html?ticket=t#x", true},
      {"http://127.1:43610/", true},  // the same origin, spelled otherwise
      {"HTTP://127.0.0.1:43610", true},
      {"https://site.example/a", true},
      {"https://site.example:443/a", true},  // the default port is no part of the origin
      {"http://127.0.0.1:43611/", false},
      {"https://127.0.0.1:43610/", false},
      {"http://localhost:43610/", false},
      {"http://site.example/", false},
      {"https://site.example:8443/", false},
      {"about:blank", true},
      {"data:text/html,<p>x</p>", true},
      {"blob:http://127.0.0.1:43610/1", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule.allows(c.url), c.allowed) << c.url;
  }
  // A rule naming a web scheme among its schemes still lets web addresses in by origin only.
  EXPECT_FALSE((NavigationRule{{}, {"http", "https"}}.allows("https://site.example/")));
}

TEST(NavigationRule, OriginsAsABrowserWritesThem) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:43610/x?y#z", "http://127.0.0.1:43610"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"https://Site.Example:443/", "https://site.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(web_origin(*url), c.origin) << c.url;
  }
}

TEST(NavigationRule, BlockerRulesStopEveryMainFrameWebLoadButTheListedOrigins) {
  const NavigationRule rule{{"http://127.0.0.1:43610", "http://[::1]:8080"}, {"data"}};
  const auto rules = nlohmann::json::parse(main_frame_block_rules(rule));
  const auto trigger = [](const char* filter) {
    return nlohmann::json{{"url-filter", filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}};
  };
  const nlohmann::json expected = {
      {{"trigger", trigger("^https?://")}, {"action", {{"type", "block"}}}},
      // Read literally: a dot or a bracket of the origin matches only itself; user information
      // may come before the host.
      {{"trigger", trigger("^http://([^/?#@]*@)?127\\.0\\.0\\.1:43610/")},
       {"action", {{"type", "ignore-previous-rules"}}}},
      {{"trigger", trigger("^http://([^/?#@]*@)?\\[::1\\]:8080/")}, {"action", {{"type", "ignore-previous-rules"}}}},
  };
  EXPECT_EQ(rules, expected);
}

}  // namespace
}  // namespace vessmark
