// The access check over the launcher's real tables, through the fake shell as a page would call:
// every (window, page origin, command) case is allowed or refused with the exact text, and a
// refused call never reaches a handler nor has its arguments read.
#include "context/builtin_config.hpp"
#include "shell/app_origin.hpp"
#include "shell/command_access.hpp"
#include "shell/fake_shell.hpp"

#include <gtest/gtest.h>

#include "context/launcher_command_names.hpp"

namespace vessmark {
namespace {

constexpr const char* app_page = "vessmark://app/index.html";
constexpr const char* live_page = "http://127.0.0.1:43610/index.html?ticket=t#world=1";
constexpr const char* localhost_beta_page = "http://localhost:43611/index.html";
constexpr const char* https_live_page = "https://127.0.0.1:43610/index.html";
constexpr const char* other_port_page = "http://127.0.0.1:43999/index.html";
constexpr const char* other_host_page = "http://192.0.2.7:43610/index.html";

// A payload that no argument reader could take: a refused call must not get as far as reading it.
constexpr const char* unreadable_args = "{\"label\": 7, \"title\": [";

class CapabilityCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_.set_access_check(access_table_check(context_.access, [this] { return ports_; }));
    shell_.set_page_check(access_table_page_check(context_.access, [this] { return ports_; }));
    shell_.set_command_handler([this](CommandCall call, CommandReply reply) {
      handled_.push_back(call.name);
      reply.resolve("\"handled\"");
    });
    for (const char* label : {"main", "game", "other"}) {
      WindowConfig config;
      config.label = label;
      config.url = "index.html";
      ASSERT_TRUE(shell_.create_window(config));
    }
  }

  Result<std::string> call(const char* window, const char* url, const char* name, const char* args) {
    return shell_.invoke(window, name, args, std::string(url));
  }

  AppContext context_ = build_app_context(testing::launcher_command_names);
  GameServerPorts ports_{43610, 43611};
  FakeShell shell_;
  std::vector<std::string> handled_;
};

TEST_F(CapabilityCheckTest, WindowOriginAndCommandDecide) {
  struct Case {
    const char* window;
    const char* url;
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      // The launcher's own pages in main: program commands, the shell's default set, three window commands.
      {"main", app_page, "launch_game", true},
      {"main", app_page, "plugin:event|listen", true},
      {"main", app_page, "plugin:window|minimize", true},
      {"main", app_page, "plugin:window|internal_toggle_maximize", true},
      {"main", app_page, "plugin:window|toggle_maximize", false},
      {"main", app_page, "plugin:window|set_title", false},
      {"main", app_page, "plugin:notification|notify", false},
      {"main", app_page, "launch-game", false},
      {"main", app_page, "Get_config", false},
      {"main", app_page, "no_such_command", false},
      // Anything else shown in main is remote and gets nothing.
      {"main", live_page, "launch_game", false},
      {"main", live_page, "plugin:event|listen", false},
      {"main", live_page, "plugin:window|minimize", false},
      {"main", other_host_page, "get_config", false},
      // The game page on either server, under either host name: its six window commands only.
      {"game", live_page, "plugin:window|set_title", true},
      {"game", live_page, "plugin:window|set_fullscreen", true},
      {"game", live_page, "plugin:window|minimize", true},
      {"game", localhost_beta_page, "plugin:window|toggle_maximize", true},
      {"game", localhost_beta_page, "plugin:window|close", true},
      {"game", live_page, "launch_game", false},
      {"game", live_page, "plugin:event|listen", false},
      {"game", live_page, "plugin:window|internal_toggle_maximize", false},
      {"game", live_page, "no_such_command", false},
      // Another scheme, port or host is no longer the game server.
      {"game", https_live_page, "plugin:window|set_title", false},
      {"game", other_port_page, "plugin:window|set_title", false},
      {"game", other_host_page, "plugin:window|minimize", false},
      // The launcher's own page shown in the game window: the window commands through the local grant.
      {"game", app_page, "plugin:window|set_title", true},
      {"game", app_page, "get_config", false},
      // A window with another label has no capability at all.
      {"other", app_page, "get_config", false},
      {"other", app_page, "plugin:window|close", false},
      {"other", live_page, "plugin:window|close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.url + " " + c.name);
    handled_.clear();
    if (c.allowed) {
      // Allowed: whatever then answers, it is not the refusal.
      const auto answer = call(c.window, c.url, c.name, R"({"title":"t","fullscreen":false})");
      if (!answer) {
        EXPECT_NE(answer.error(), command_refused_text(c.name));
      }
    } else {
      EXPECT_EQ(call(c.window, c.url, c.name, unreadable_args), fail(command_refused_text(c.name)));
      EXPECT_TRUE(handled_.empty());
    }
  }
  // No refused window command changed a window.
  for (const char* label : {"main", "game", "other"}) {
    const auto* w = shell_.find(label);
    if (!w) continue;
    EXPECT_EQ(w->drags, 0) << label;
  }
}

TEST_F(CapabilityCheckTest, ProgramCommandsReachTheHandlerAndShellCommandsDoNot) {
  EXPECT_EQ(call("main", app_page, "get_config", unreadable_args), Result<std::string>("\"handled\""));
  EXPECT_EQ(handled_, std::vector<std::string>{"get_config"});
  handled_.clear();
  EXPECT_EQ(call("main", app_page, "plugin:window|minimize", "{}"), Result<std::string>("null"));
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(shell_.find("main")->minimized);
}

TEST_F(CapabilityCheckTest, GameGrantsFollowTheServersPorts) {
  // The live server had to take another port; the beta server is not running.
  ports_ = {51234, std::nullopt};
  EXPECT_EQ(call("game", "http://127.0.0.1:51234/index.html", "plugin:window|set_title", R"({"title":"x"})"),
            Result<std::string>("null"));
  EXPECT_EQ(shell_.window("game")->title, "x");
  for (const char* url : {"http://127.0.0.1:43610/index.html", "http://localhost:43611/index.html"}) {
    EXPECT_EQ(call("game", url, "plugin:window|set_title", R"({"title":"y"})"),
              fail(command_refused_text("plugin:window|set_title")))
        << url;
  }
}

TEST_F(CapabilityCheckTest, OnlyPagesThatSomeGrantAdmitsGetTheChannel) {
  struct Case {
    const char* window;
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"main", app_page, true},
      {"main", live_page, false},
      {"main", "https://vessmark.example/", false},
      {"main", "vessmark://other/index.html", false},
      {"game", live_page, true},
      {"game", localhost_beta_page, true},
      {"game", app_page, true},
      {"game", https_live_page, false},
      {"game", other_port_page, false},
      {"game", other_host_page, false},
      {"game", "about:blank", false},
      {"game", "data:text/html,<p>x</p>", false},
      {"other", app_page, false},
      {"other", live_page, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_has_grants(context_.access, CallingPage{c.window, c.url, is_app_page(c.url)}, ports_), c.admitted)
        << c.window << " " << c.url;
  }
  // The game page's grants follow the servers: with the beta server down its page holds none.
  ports_ = {43610, std::nullopt};
  EXPECT_FALSE(page_has_grants(context_.access, CallingPage{"game", localhost_beta_page, false}, ports_));
  // A table that leaves program commands unchecked admits every local page.
  AccessTable open;
  EXPECT_TRUE(page_has_grants(open, CallingPage{"other", app_page, true}, ports_));
  EXPECT_FALSE(page_has_grants(open, CallingPage{"other", live_page, false}, ports_));
}

}  // namespace
}  // namespace vessmark
