// The main road of a launch without a display: launch_game, the live channel's real local server,
// and the game page's side of the bridge as the demo client speaks it.
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/launch_bridge.hpp"
#include "fixtures/fixture_server.hpp"
#include "launch_fixture.hpp"

namespace vessmark {
namespace {

class LaunchRoad : public test::LaunchFixture {};

TEST_F(LaunchRoad, TheGamePageExchangesItsTicketOnceLogsAndConfirmsTheLaunch) {
  set_up_launcher();
  auto live = state_.live_channel.get();
  // A port of 0 would mean the live channel's server did not start.
  const test::LocalServer server = test::start_local_server(*live, bridge_, "live");
  ASSERT_NE(server.port, 0);
  // Set before launch_game, because the game window's address is expected to use this port.
  state_.live_port.set(server.port);
  const std::string token = test::bridge_token(*bridge_);

  const std::string request =
      R"({"request":{"world":{"host":"127.0.0.1","port":3000,"members":false},)"
      R"("profile":{"id":"p","label":"l","username":"tester"},"password":"secret"}})";
  // launch_game answers JSON null on success and opens a "game" window whose URL path is the page
  // the server ships; game_ticket reads the ticket issued for it.
  ASSERT_EQ(call("launch_game", request), "null");
  const std::string ticket = game_ticket();
  auto address = Url::parse(shell_.find("game")->url);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->port(), server.port);

  httplib::Client page("127.0.0.1", server.port);
  auto loaded = page.Get(address->path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 200);
  EXPECT_EQ(loaded->body, "<!doctype html><title>shipped</title>");

  // The first exchange of the ticket returns the login with its password, and the second returns
  // login null. A ticket gives out credentials once, while the token is returned every time.
  auto session = page.Get("/launcher/session?ticket=" + ticket);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->body, R"({"login":{"args":"","password":"secret","script":"","username":"tester"},"token":")" +
                               token + "\"}");
  auto again = page.Get("/launcher/session?ticket=" + ticket);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, R"({"login":null,"token":")" + token + "\"}");

  // The log and event routes take the bridge token in the x-kvo-launcher header rather than the
  // ticket.
  const httplib::Headers with_token{{"x-kvo-launcher", token}};
  auto logged = page.Post("/launcher/log", with_token, R"({"lines":[{"level":"info","message":"demo line"}]})",
                          "application/json");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->status, 200) << logged->body;
  // The posted line is appended to logs/game.log under the fixture root, with its level written as
  // " [info] " before the message.
  std::ifstream log(root_ / "logs" / "game.log");
  std::string line;
  std::getline(log, line);
  EXPECT_NE(line.find(" [info] demo line"), std::string::npos) << line;

  // The launch stays pending from launch_game until the page posts a "loaded" event.
  EXPECT_TRUE(live->launch_pending);
  auto confirmed = page.Post("/launcher/event", with_token, R"({"type":"loaded"})", "application/json");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->status, 200) << confirmed->body;
  EXPECT_FALSE(live->launch_pending);

  // The page may move around its own server; a second launch reuses the window.
  EXPECT_EQ(shell_.page_navigation("game", "http://127.0.0.1:" + std::to_string(server.port) + "/other.html"),
            true);
  // A second launch issues a fresh ticket but opens no new window; only game and main exist.
  ASSERT_EQ(call("launch_game", request), "null");
  EXPECT_NE(game_ticket(), ticket);
  EXPECT_EQ(shell_.labels(), (std::vector<std::string>{"game", "main"}));
}

TEST_F(LaunchRoad, TheGamePagesSwitchRequestRelaunchesThroughTheBridge) {
  set_up_launcher();
  const test::LocalServer server = test::start_local_server(*state_.live_channel.get(), bridge_, "live");
  ASSERT_NE(server.port, 0);
  state_.live_port.set(server.port);
  test::FixtureServer worlds;
  // Only world 7 is listed, so a switch to 8 must fail. Its clientURL prefix "#m" is expected in
  // the game URL as "#members".
  worlds.serve("/api/worlds", R"({"worlds":[{"id":7,"members":true,"clientURL":"#m,seven.example,7"}]})");
  state_.config.with([&](LauncherConfig& config) { config.worlds_url = worlds.url(""); });
  // Gives the bridge the runtime, shell, state and services it needs to relaunch on a switch-world
  // request.
  connect_world_switch(*bridge_, runtime_, shell_, state_, services_);

  const std::string request =
      R"({"request":{"world":{"host":"h","port":1,"members":false,"botting":true},)"
      R"("profile":{"id":"p","label":"l","username":"tester","script":"s.js"},"password":"secret"}})";
  ASSERT_EQ(call("launch_game", request), "null");
  const std::string ticket = game_ticket();
  httplib::Client page("127.0.0.1", server.port);
  const httplib::Headers with_token{{"x-kvo-launcher", test::bridge_token(*bridge_)}};

  // The route answers at once; the switch runs as a task and then drives the game window.
  auto switch_to = [&](const std::string& world) {
    auto answer = page.Post("/launcher/switch-world?ticket=" + ticket + "&world=" + world, with_token, "", "text/plain");
    EXPECT_TRUE(answer && answer->status == 200 && answer->body == R"({"ok":true})");
  };
  // Polls done, running the shell's queued work between 5 ms sleeps, for at most 10 seconds, then
  // returns the final check.
  auto pump_until = [&](auto done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      shell_.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  switch_to("7");
  // A changed ticket shows the relaunch happened. The new ticket carries the same username and
  // password, but with an empty script and args.
  ASSERT_TRUE(pump_until([&] { return game_ticket() != ticket; }));
  EXPECT_NE(shell_.find("game")->url.find("#members,seven.example,7,"), std::string::npos);
  EXPECT_EQ(ticket_login(game_ticket()), std::optional(std::optional(LaunchLogin{"tester", "secret", "", ""})));

  switch_to("8");
  // No relaunch happens for world 8; the failure arrives as a "switch-failed" shell event whose
  // payload is a JSON string.
  ASSERT_TRUE(pump_until([&] { return !shell_.events().empty(); }));
  EXPECT_EQ(shell_.events().back(), (FakeShell::Event{"switch-failed", R"("world 8 isn't in the world list")"}));
}

}  // namespace
}  // namespace vessmark
