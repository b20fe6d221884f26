#include "context/access_table.hpp"
#include "context/builtin_config.hpp"

#include <gtest/gtest.h>

#include "context/launcher_command_names.hpp"

namespace vessmark {
namespace {

using testing::launcher_command_names;

// One grant written as "local main" or "remote http://127.0.0.1:{live}/* game".
std::string describe(const CommandGrant& grant) {
  std::string text = grant.remote ? "remote " + grant.remote->text() : "local";
  for (const auto& window : grant.window_patterns) text += " " + window;
  if (!grant.webview_patterns.empty() || grant.scope_ref) text += " (webview or scope)";
  return text;
}

std::vector<std::string> describe(const std::vector<CommandGrant>& grants) {
  std::vector<std::string> out;
  for (const auto& grant : grants) out.push_back(describe(grant));
  return out;
}

class AccessTableTest : public ::testing::Test {
 protected:
  AppContext context_ = build_app_context(launcher_command_names);
  const AccessTable& table_ = context_.access;
};

TEST_F(AccessTableTest, HoldsExactlyTheGrantedKeys) {
  std::map<std::string, std::size_t> per_module;
  std::size_t program = 0;
  for (const auto& [key, grants] : table_.allowed) {
    EXPECT_FALSE(grants.empty()) << key;
    if (key.starts_with("plugin:")) {
      ++per_module[key.substr(0, key.find('|'))];
    } else {
      ++program;
      EXPECT_NE(std::find(launcher_command_names.begin(), launcher_command_names.end(), key),
                launcher_command_names.end())
          << key;
    }
  }
  EXPECT_EQ(table_.allowed.size(), 125u);
  EXPECT_EQ(program, 27u);
  EXPECT_EQ(per_module, (std::map<std::string, std::size_t>{{"plugin:app", 8},
                                                            {"plugin:event", 4},
                                                            {"plugin:image", 5},
                                                            {"plugin:menu", 22},
                                                            {"plugin:path", 8},
                                                            {"plugin:resources", 1},
                                                            {"plugin:tray", 12},
                                                            {"plugin:webview", 4},
                                                            {"plugin:window", 34}}));
  EXPECT_TRUE(table_.denied.empty());
  EXPECT_TRUE(table_.command_scopes.empty());
  EXPECT_TRUE(table_.global_scopes.empty());
  EXPECT_TRUE(table_.checks_own_commands);
  // No page may reach the plugins that the program drives from the native side only.
  for (const auto& [key, grants] : table_.allowed) {
    for (const char* plugin : {"plugin:deep-link|", "plugin:notification|", "plugin:updater|", "plugin:window-state|"}) {
      EXPECT_FALSE(key.starts_with(plugin)) << key;
    }
  }
}

TEST_F(AccessTableTest, GrantsOfEachKeyInOrder) {
  const std::vector<std::string> shared{"local game",
                                        "remote http://127.0.0.1:{live}/* game",
                                        "remote http://localhost:{live}/* game",
                                        "remote http://127.0.0.1:{beta}/* game",
                                        "remote http://localhost:{beta}/* game"};
  std::vector<std::string> with_main = shared;
  with_main.push_back("local main");
  for (const char* key : {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging"}) {
    EXPECT_EQ(describe(table_.allowed.at(key)), with_main) << key;
  }
  for (const char* key : {"plugin:window|set_fullscreen", "plugin:window|set_title", "plugin:window|toggle_maximize"}) {
    EXPECT_EQ(describe(table_.allowed.at(key)), shared) << key;
  }
  const std::vector<std::string> main_only{"local main"};
  for (const char* key : {"launch_game", "verify_account", "plugin:event|listen", "plugin:app|shell_version",
                          "plugin:window|internal_toggle_maximize", "plugin:webview|internal_toggle_devtools",
                          "plugin:resources|close"}) {
    EXPECT_EQ(describe(table_.allowed.at(key)), main_only) << key;
  }
  for (const char* key : {"plugin:window|maximize", "plugin:window|create", "plugin:webview|create_webview",
                          "plugin:app|exit", "plugin:notification|notify", "plugin:deep-link|get_current",
                          "launch-game", "Launch_game"}) {
    EXPECT_FALSE(table_.allowed.contains(key)) << key;
  }
}

TEST_F(AccessTableTest, ProgramManifestHasAnAllowAndADenyPerCommand) {
  const PermissionManifest& app = context_.permissions.at("__app-acl__");
  EXPECT_EQ(app.permissions.size(), 54u);
  EXPECT_EQ(app.permissions.begin()->first, "allow-check-launcher-update");
  EXPECT_EQ(app.permissions.rbegin()->first, "deny-verify-account");
  for (const auto& [id, permission] : app.permissions) EXPECT_EQ(id.find('_'), std::string::npos) << id;
  EXPECT_EQ(context_.permissions.size(), 15u);
}

TEST(AccessTableResolution, CommandKeys) {
  EXPECT_EQ(command_key("__app-acl__", "launch_game"), "launch_game");
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("notification", "notify"), "plugin:notification|notify");
}

TEST(AccessTableResolution, BadCapabilitiesStopTheBuild) {
  const PermissionTable permissions = build_permission_table(launcher_command_names);
  Capability bad_pattern{"x", {"main"}, {}, true, {"http://127.0.0.1:port/*"}, {"allow-launch-game"}};
  EXPECT_THROW(resolve_access_table(permissions, std::vector{bad_pattern}), std::logic_error);
  Capability bad_permission{"x", {"main"}, {}, true, {}, {"core:window:allow-teleport"}};
  EXPECT_THROW(resolve_access_table(permissions, std::vector{bad_permission}), std::logic_error);
  // Without the program's manifest, program commands go unchecked.
  PermissionTable without_program = build_permission_table({});
  EXPECT_TRUE(resolve_access_table(without_program, {}).checks_own_commands);
  without_program.erase("__app-acl__");
  EXPECT_FALSE(resolve_access_table(without_program, {}).checks_own_commands);
}

TEST(UrlPatternTest, MatchesSchemeHostAndPortWhateverThePath) {
  const GameServerPorts ports{43610, 43611};
  const GameServerPorts fallback{51234, std::nullopt};
  struct Case {
    const char* pattern;
    const char* url;
    const GameServerPorts& ports;
    bool matches;
  };
  const Case cases[] = {
      {"http://127.0.0.1:43610/*", "http://127.0.0.1:43610/index.html?ticket=x#world=3", ports, true},
      {"http://127.0.0.1:43610/*", "http://127.0.0.1:43610", ports, true},
      {"http://127.0.0.1:43610/*", "HTTP://127.0.0.1:43610/", ports, true},
      {"http://127.0.0.1:43610/*", "https://127.0.0.1:43610/index.html", ports, false},
      {"http://127.0.0.1:43610/*", "http://127.0.0.1:43611/index.html", ports, false},
      {"http://127.0.0.1:43610/*", "http://127.0.0.1/index.html", ports, false},
      {"http://127.0.0.1:43610/*", "http://127.0.0.10:43610/index.html", ports, false},
      {"http://127.0.0.1:43610/*", "http://user@127.0.0.1:43610/index.html", ports, false},
      {"http://127.0.0.1:43610/*", "http://127.0.0.1:43610@evil.example/", ports, false},
      {"http://localhost:{live}/*", "http://localhost:43610/index.html", ports, true},
      {"http://localhost:{live}/*", "http://LocalHost:43610/", ports, true},
      {"http://localhost:{beta}/*", "http://localhost:43611/index.html", ports, true},
      {"http://localhost:{beta}/*", "http://localhost:43610/index.html", ports, false},
      {"http://127.0.0.1:{live}/*", "http://127.0.0.1:51234/index.html", fallback, true},
      {"http://127.0.0.1:{live}/*", "http://127.0.0.1:43610/index.html", fallback, false},
      {"http://127.0.0.1:{beta}/*", "http://127.0.0.1:43611/index.html", fallback, false},
      {"http://127.0.0.1:{live}/*", "vessmark://app/index.html", ports, false},
      {"http://127.0.0.1:{live}/*", "about:blank", ports, false},
      {"http://127.0.0.1:{live}/*", "", ports, false},
      {"http://127.0.0.1/game/*", "http://127.0.0.1/game/index.html", ports, true},
      {"http://127.0.0.1/game/*", "http://127.0.0.1/other/index.html", ports, false},
      // The scheme's default port written out is the same as none, on either side: the engine
      // writes "http://localhost:80/app/x" as "http://localhost/app/x".
      {"http://localhost:80/app/*", "http://localhost/app/x", ports, true},
      {"http://localhost:80/app/*", "http://localhost:80/app/x", ports, true},
      {"http://localhost/app/*", "http://localhost:80/app/x", ports, true},
      {"https://localhost:443/*", "https://localhost/", ports, true},
      {"http://localhost:080/app/*", "http://localhost/app/x", ports, true},
      {"http://localhost:80/app/*", "http://localhost:8080/app/x", ports, false},
      {"http://localhost:443/*", "http://localhost/", ports, false},
      {"https://localhost:80/*", "https://localhost/", ports, false},
      // Only a web address's host is read without regard to case, as the URL parser reads it.
      {"kvo://Play/*", "kvo://Play/x", ports, true},
      {"kvo://play/*", "kvo://PLAY/x", ports, false},
  };
  for (const auto& c : cases) {
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(c.url, c.ports), c.matches) << c.pattern << " " << c.url;
  }
}

TEST(UrlPatternTest, RefusesWhatItCannotCompile) {
  using namespace std::string_view_literals;
  for (std::string_view text : {""sv, "127.0.0.1:43610/*"sv, "http://"sv, "http://*.example/*"sv, "http://h:70000/*"sv,
                                "http://h:{gamma}/*"sv, "http://h/*?x=1"sv, "http://h/*#top"sv, "http://a@h/*"sv,
                                // The URL parser drops a control character or a space at the end of
                                // an address and encodes one inside it (found by fuzzing).
                                "t://a\b"sv, "t://a\b/*"sv, "http://a b/*"sv, " http://h/*"sv, "http://h/* "sv,
                                "http://h\t/*"sv, "http://h/a\nb"sv, "kvo://p\x7f/*"sv, "kvo://p\0/*"sv,
                                "http://h:\x01""80/*"sv}) {
    EXPECT_FALSE(UrlPattern::compile(text)) << text;
  }
}

TEST(WildcardTest, MatchesWholeLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"game-*", "game-7", true},
      {"*", "", true},
      {"g?me", "game", true},
      {"g?me", "gme", false},
      {"*a*b*", "xxaxxbxx", true},
      // A literal "*" in the text is still just a character the star runs over.
      {"*", "*", true},
      {"*", "*x", true},
      {"*", "x*", true},
      {"a*", "a*b", true},
      {"*b", "**b", true},
      {"*x*", "a*b*x*", true},
      {"?", "*", true},
      {"**", "*", true},
      {"*c", "*b", false},
      {"a*", "*a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace vessmark
