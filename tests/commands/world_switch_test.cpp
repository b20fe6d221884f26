#include "commands/world_switch.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands/client_launch.hpp"
#include "fixtures/fixture_server.hpp"
#include "launch_fixture.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;

class WorldSwitch : public test::LaunchFixture {
 protected:
  WorldSwitch() {
    set_up_launcher();
    worlds_.serve("/api/worlds", R"({"worlds":[)"
                                 R"({"id":7,"botting":false,"members":true,"clientURL":"#m,seven.example,7"},)"
                                 R"({"id":8,"botting":true,"websocketURL":"wss://eight.example"},)"
                                 R"({"id":8,"clientURL":"#m,second-eight,1"},)"
                                 R"({"id":-2,"channel":"beta","clientURL":"#m,beta.example,2"}]})");
    state_.config.with([this](LauncherConfig& config) { config.worlds_url = worlds_.url("/"); });
  }

  // Runs the switch on a worker while the test's thread serves the fake shell's main thread.
  void run_switch(std::optional<LaunchLogin> login, std::int64_t world) {
    auto done = std::async(std::launch::async, [&] { switch_world_task(shell_, state_, *services_, login, world); });
    while (done.wait_for(5ms) != std::future_status::ready) shell_.run_pending();
    shell_.run_pending();
  }

  test::FixtureServer worlds_;
  const LaunchLogin login_{"ann", "pw", "s.js", "-x"};
};

TEST_F(WorldSwitch, RelaunchesTheFoundWorldWithTheTicketsLogin) {
  run_switch(login_, 8);
  EXPECT_EQ(ticket_login(game_ticket()), std::optional(std::optional(login_)));
  const auto* game = shell_.find("game");
  ASSERT_NE(game, nullptr);
  EXPECT_NE(game->url.find("#free,wss://eight.example/,,https://site.example"), std::string::npos) << game->url;
  EXPECT_FALSE(game->decorations);
  EXPECT_TRUE(shell_.events().empty());

  // A classic frame stays classic; a world without botting drops script and arguments.
  ASSERT_TRUE(shell_.set_decorations("game", true));
  run_switch(login_, 7);
  EXPECT_EQ(ticket_count(), 2u);
  EXPECT_EQ(ticket_login(game_ticket()), std::optional(std::optional(LaunchLogin{"ann", "pw", "", ""})));
  EXPECT_TRUE(shell_.find("game")->decorations);
  EXPECT_NE(shell_.find("game")->url.find("&shell=classic#members,seven.example,7,"), std::string::npos);

  run_switch(std::nullopt, 7);
  EXPECT_EQ(ticket_login(game_ticket()), no_login);
}

TEST_F(WorldSwitch, FailuresReachEveryPageAsSwitchFailed) {
  run_switch(login_, 9);
  run_switch(login_, -2);  // beta, still the shipped build
  state_.live_port.set(std::nullopt);
  run_switch(login_, 7);
  worlds_.serve("/api/worlds", R"({"worlds":{}})");
  run_switch(login_, 7);
  const std::vector<FakeShell::Event> expected{
      {"switch-failed", R"("world 9 isn't in the world list")"},
      {"switch-failed", "\"" + std::string(beta_not_downloaded_text) + "\""},
      {"switch-failed", R"("static server is not running")"},
      {"switch-failed", R"("worlds API returned no world list")"},
  };
  EXPECT_EQ(shell_.events(), expected);
  EXPECT_FALSE(shell_.has_window("game"));
}

}  // namespace
}  // namespace vessmark
