#include "commands/game_window.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "bridge_probe.hpp"
#include "commands/launch_bridge.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark {
namespace {

TEST(IsHttpUrl, NeedsHttpOrHttpsAndAHost) {
  for (const char* yes : {"https://site.example", "HTTPS://SITE.EXAMPLE/x", "  http://site.example  ", "http://1.2.3.4:8"}) {
    EXPECT_TRUE(is_http_url(yes)) << yes;
  }
  for (const char* no : {"http://", "ws://site.example", "mailto:a@site.example", "site.example", "", "ftp://site.example"}) {
    EXPECT_FALSE(is_http_url(no)) << no;
  }
}

TEST(GameNavigation, StaysOnTheLocalServersAndSendsTheWebToTheBrowser) {
  const auto origins = game_origins(43610, 43611);
  struct Case {
    std::string url;
    bool allowed;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"http://127.0.0.1:43610/index.html?ticket=t#x", true, {}},
      {"http://127.0.0.1:43610/other/path", true, {}},
      {"http://127.0.0.1:43611/index.html", true, {}},
      {"about:blank", true, {}},
      {"ABOUT:blank", true, {}},
      {"data:text/html,<p>hi</p>", true, {}},
      {"blob:http://127.0.0.1:43610/0f0e", true, {}},
      // Same server under another name of this machine: another origin, and never the browser's,
      // since the game's address carries the one-time login ticket.
      {"http://localhost:43610/index.html?ticket=t#x", false, {}},
      {"http://LOCALHOST:43610/", false, {}},
      {"http://localhost.:43610/", false, {}},
      {"http://game.localhost:43610/", false, {}},
      {"http://[::1]:43610/index.html?ticket=t", false, {}},
      {"http://[::]:43610/", false, {}},
      {"http://[::ffff:127.0.0.1]:43611/", false, {}},
      {"http://127.0.0.2:43611/", false, {}},
      // Spellings the address parser reads as 127.0.0.1 itself: the same origin, so they stay.
      {"http://127.0.0.1.:43610/index.html?ticket=t", true, {}},
      {"http://127.1:43610/", true, {}},
      {"http://0x7f.0.0.1:43610/", true, {}},
      {"http://2130706433:43610/", true, {}},
      {"http://0.0.0.0:43610/", false, {}},
      {"http://0:43611/", false, {}},
      {"https://127.0.0.1:43610/", false, {}},
      {"https://localhost:43611/?ticket=t", false, {}},
      // The local machine on a port no local server listens on is just another address.
      {"http://localhost:8080/", false, {"url:http://localhost:8080/"}},
      {"http://[::1]/", false, {"url:http://[::1]/"}},
      {"http://127.0.0.1:43612/", false, {"url:http://127.0.0.1:43612/"}},
      {"https://forum.example/t/1", false, {"url:https://forum.example/t/1"}},
      {"file:///etc/passwd", false, {}},
      {"mailto:help@site.example", false, {}},
      {"javascript:alert(1)", false, {}},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    EXPECT_EQ(on_game_navigation(origins, opener, c.url), c.allowed) << c.url;
    EXPECT_EQ(opener.opened(), c.opened) << c.url;
  }

  // Only the ports known when the window was made are listed.
  RecordingOpener opener;
  EXPECT_FALSE(on_game_navigation(game_origins(43610, std::nullopt), opener, "http://127.0.0.1:43611/"));
  EXPECT_TRUE(on_game_navigation(game_origins(std::nullopt, 43611), opener, "http://127.0.0.1:43611/"));
}

// Whether the engine loads `url` in the main frame under the content-blocker rules made from the
// window's rule: each rule whose filter matches the address as the engine writes it blocks it or
// lifts the rules before it, in order. The engine's filters ignore case by default.
bool engine_loads(const std::string& rules_json, const std::string& url) {
  bool blocked = false;
  for (const auto& rule : nlohmann::json::parse(rules_json)) {
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(), std::regex::ECMAScript | std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    blocked = rule["action"]["type"] == "block";
  }
  return !blocked;
}

// The engine stops a refused web address before its request goes out; the window's rule judges
// it again on the answer, or on the failure the engine's stop shows as. If they disagreed, an
// address the rule allows would be stopped and never handed on: the window would be left blank.
TEST(GameNavigation, TheEnginesBlockRulesAndTheWindowsRuleAgreeOnEveryAddress) {
  const auto rule = game_navigation_rule(game_origins(43610, 43611));
  const std::string rules = main_frame_block_rules(rule);
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:43610/index.html?ticket=t#x", true},
      {"http://127.0.0.1:43611/", true},
      {"http://127.0.0.1:43610", true},
      {"http://127.0.0.1:43610?x", true},
      {"http://127.0.0.1:43610#x", true},
      // User information is no part of the origin.
      {"http://user@127.0.0.1:43610/index.html", true},
      {"http://user:pw@127.0.0.1:43611/", true},
      {"http://:pw@127.0.0.1:43610/", true},
      {"http://user:@127.0.0.1:43610/", true},
      {"http://@127.0.0.1:43610/", true},
      {"http://a%40b@127.0.0.1:43610/", true},
      {"http://a@b@127.0.0.1:43610/", true},
      {"http://user@evil.example/127.0.0.1:43610/", false},
      // Ports.
      {"http://127.0.0.1:043610/", true},
      {"http://127.0.0.1:43612/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:80/", false},
      {"http://127.0.0.1:4361/", false},
      {"http://127.0.0.1:4361/x:43610/", false},
      // Case.
      {"HTTP://127.0.0.1:43610/", true},
      {"hTtP://USER@127.0.0.1:43610/A", true},
      {"HTTPS://127.0.0.1:43610/", false},
      {"http://LOCALHOST:43610/", false},
      // IPv4 spellings and trailing dots.
      {"http://127.1:43610/", true},
      {"http://0x7f.0.0.1:43610/", true},
      {"http://0177.0.0.1:43610/", true},
      {"http://2130706433:43610/", true},
      {"http://127.0.0.1.:43610/", true},
      {"http://127.0.1:43611/", true},
      {"http://127.0.0.%31:43610/", true},
      {"http://127.0.0.1..:43610/", false},
      {"http://127.0.0.2:43610/", false},
      {"http://0.0.0.0:43610/", false},
      {"http://localhost.:43610/", false},
      {"http://localhost:43610/", false},
      // IPv6 spellings.
      {"http://[::1]:43610/", false},
      {"http://[0:0:0:0:0:0:0:1]:43610/", false},
      {"http://[::ffff:127.0.0.1]:43610/", false},
      {"http://[::ffff:7f00:1]:43611/", false},
      {"http://[::]:43610/", false},
      // Other sites.
      {"https://forum.example/", false},
      {"http://127.0.0.1.example:43610/", false},
  };
  for (const auto& [address, loads] : cases) {
    SCOPED_TRACE(address);
    const auto parsed = Url::parse(address);
    ASSERT_TRUE(parsed) << parsed.error();
    // The engine judges and reports the address as it writes it; the window's rule reads any
    // spelling of it alike.
    const std::string written = parsed->text();
    EXPECT_EQ(rule.allows(address), loads);
    EXPECT_EQ(rule.allows(written), loads) << written;
    EXPECT_EQ(engine_loads(rules, written), loads) << written;
  }
}

TEST(GameNavigation, NewWindowsNeverOpenButWebAddressesGoToTheBrowser) {
  RecordingOpener opener;
  const auto origins = game_origins(43610, 43611);
  for (const char* url : {"https://shop.example/item", "file:///tmp/x", "about:blank",
                          "http://127.0.0.1:43610/index.html?ticket=t", "http://localhost:43610/?ticket=t",
                          "http://[::1]:43611/", "http://127.0.0.1.:43610/"}) {
    on_game_new_window(origins, opener, url);
  }
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"url:https://shop.example/item"}));
}

TEST(GameWindow, HooksOfTheMadeWindowApplyTheRules) {
  FakeShell shell;
  auto opener = std::make_shared<RecordingOpener>();
  auto address = Url::parse("http://127.0.0.1:43610/index.html?ticket=t#free,h,1,");
  ASSERT_TRUE(address);
  ASSERT_TRUE(open_game_window(shell, opener, game_origins(43610, std::nullopt), *address, false));
  EXPECT_EQ(shell.page_navigation("game", "https://news.example/"), false);
  EXPECT_EQ(shell.page_navigation("game", "http://localhost:43610/index.html?ticket=t"), false);
  ASSERT_TRUE(shell.page_new_window("game", "http://[::1]:43610/index.html?ticket=t"));
  ASSERT_TRUE(shell.page_new_window("game", "https://wiki.example/"));
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"url:https://news.example/", "url:https://wiki.example/"}));
  EXPECT_EQ(shell.find("game")->url, address->text());

  // Reuse with the same frame keeps it.
  ASSERT_TRUE(open_game_window(shell, opener, {}, *address, false));
  EXPECT_FALSE(shell.find("game")->decorations);
  EXPECT_EQ(shell.labels(), (std::vector<std::string>{"game"}));
}

TEST(GameWindow, OnlyTheGameWindowsDestructionClearsPresence) {
  FakeShell shell;
  auto presence = test::make_presence();
  test::set_presence_world(*presence, "Harbour");
  auto handler = game_window_event_handler(shell, presence);
  handler("game", WindowEvent::close_requested);
  handler("game", WindowEvent::focused);
  handler("main", WindowEvent::destroyed);
  EXPECT_EQ(test::presence_world(*presence), "Harbour");
  handler("game", WindowEvent::destroyed);
  EXPECT_EQ(test::presence_world(*presence), std::nullopt);
}

// The launcher's page rests its animations while the player is in the game: it hears of each
// change of the game window's focus, and of its end when the window goes while focused. It hears
// of the window's end in any case, after the focus, so a status line about the window goes too.
TEST(GameWindow, ChangesOfTheGameWindowsFocusAndItsEndReachThePages) {
  using Event = FakeShell::Event;
  const Event focused{"game-focus", "true"};
  const Event unfocused{"game-focus", "false"};
  const Event closed{"game-closed", "null"};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, WindowEvent>> window_events;
    std::vector<Event> sent;
  };
  const std::vector<Case> cases{
      {"focus and back",
       {{"game", WindowEvent::focused}, {"game", WindowEvent::unfocused}},
       {focused, unfocused}},
      {"repeats and other events send nothing more",
       {{"game", WindowEvent::focused}, {"game", WindowEvent::focused}, {"game", WindowEvent::close_requested},
        {"game", WindowEvent::unfocused}, {"game", WindowEvent::unfocused}},
       {focused, unfocused}},
      {"closed while focused",
       {{"game", WindowEvent::focused}, {"game", WindowEvent::destroyed}},
       {focused, unfocused, closed}},
      {"closed without the focus", {{"game", WindowEvent::destroyed}}, {closed}},
      {"a close request is not the end", {{"game", WindowEvent::close_requested}}, {}},
      {"each window's end, once each",
       {{"game", WindowEvent::destroyed}, {"game", WindowEvent::focused}, {"game", WindowEvent::destroyed}},
       {closed, focused, unfocused, closed}},
      {"the main window's focus and end are not the game's",
       {{"main", WindowEvent::focused}, {"main", WindowEvent::unfocused}, {"main", WindowEvent::destroyed}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    auto handler = game_window_event_handler(shell, test::make_presence());
    for (const auto& [label, event] : c.window_events) handler(label, event);
    EXPECT_EQ(shell.events(), c.sent);
  }
}

}  // namespace
}  // namespace vessmark
