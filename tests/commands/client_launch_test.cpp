/*
 * Checks how a game launch is built and guarded: the channel name, the address's query and
 * fragment, the launch count that rolls a client back after unconfirmed launches, and the
 * launch_game command from a page. The address helpers and count_launch are called directly, each
 * count case over revisions written into its own folder. launch_game runs through the launch
 * fixture's shell, where the static server's port, the bridge, a listening server on that port
 * and, for beta worlds, an installed beta client must all be in place before a ticket and a game
 * window appear. Tickets are read back from the bridge to check the login each one carries.
 */
#include "commands/client_launch.hpp"

#include <gtest/gtest.h>


#include "commands/game_window.hpp"
#include "demo_services.hpp"
#include "fixtures/fixture_server.hpp"
#include "launch_fixture.hpp"
#include "updater/client_channel.hpp"

namespace vessmark {
namespace {

// 32 lower-case hex digits of a version-4 UUID: "4" at index 12, one of 8 9 a b at index 16.
bool is_ticket_text(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[12] == '4' && std::string_view("89ab").find(text[16]) != std::string_view::npos;
}

// Only the exact text "beta" picks beta; none, an empty string, a different case or a trailing
// space all give live.
TEST(GameAddress, ChannelIsBetaOnlyForExactlyBeta) {
  EXPECT_EQ(launch_channel_name(std::string("beta")), "beta");
  for (std::optional<std::string> other : {std::optional<std::string>(), std::optional<std::string>("Beta"),
                                           std::optional<std::string>("beta "), std::optional<std::string>("live"),
                                           std::optional<std::string>("")}) {
    EXPECT_EQ(launch_channel_name(other), "live") << other.value_or("(none)");
  }
}

// A mode variable is off when unset, empty, "0" or a value holding the byte 0xff, and on for
// anything else, "00", "false" and "0 " included; each one that is on adds its key with an empty
// value, after shell=classic.
TEST(GameAddress, QueryFollowsTheFrameAndTheModeVariables) {
  const std::string ticket(32, 'a');
  struct Case {
    std::map<std::string, std::string> environment;
    bool classic;
    std::string query;
  };
  const Case cases[] = {
      {{}, false, "ticket=" + ticket},
      {{}, true, "ticket=" + ticket + "&shell=classic"},
      {{{"KVO_DEVELOPER_MODE", "1"}, {"KVO_SAFE_MODE", "yes"}}, true,
       "ticket=" + ticket + "&shell=classic&developer-mode=&safe-mode="},
      {{{"KVO_SAFE_MODE", "0"}}, false, "ticket=" + ticket},
      {{{"KVO_SAFE_MODE", ""}}, false, "ticket=" + ticket},
      {{{"KVO_SAFE_MODE", "00"}}, false, "ticket=" + ticket + "&safe-mode="},
      {{{"KVO_SAFE_MODE", "false"}}, false, "ticket=" + ticket + "&safe-mode="},
      {{{"KVO_DEVELOPER_MODE", "\xff"}}, false, "ticket=" + ticket},
      {{{"KVO_DEVELOPER_MODE", "0 "}}, false, "ticket=" + ticket + "&developer-mode="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_query(ticket, c.classic, FixedEnvironment(c.environment)), c.query) << c.query;
  }
}

TEST(GameAddress, FragmentFallsBackToHostPortAndSite) {
  struct Case {
    LaunchWorld world;
    std::string site;
    std::string fragment;
  };
  // A members world on port 443 with no socket or website URL; each case changes one field of a
  // copy.
  LaunchWorld base{"h.example", 443, true, false, std::nullopt, std::nullopt, std::nullopt};
  auto with = [&base](auto change) {
    LaunchWorld world = base;
    change(world);
    return world;
  };
  // Example: a socket URL replaces host and port and leaves the port field empty; a world website
  // URL that is not https, or is not a URL, gives way to the site with its trailing slashes
  // trimmed.
  const Case cases[] = {
      {base, "https://site.example", "members,h.example,443,https://site.example"},
      {with([](LaunchWorld& w) { w.members = false; }), "https://site.example///", "free,h.example,443,https://site.example"},
      {with([](LaunchWorld& w) { w.socket_url = "wss://s.example/"; }), "https://site.example",
       "members,wss://s.example/,,https://site.example"},
      {with([](LaunchWorld& w) { w.socket_url = ""; }), "https://site.example", "members,h.example,443,https://site.example"},
      {with([](LaunchWorld& w) { w.website_url = "https://world.example//"; }), "https://site.example",
       "members,h.example,443,https://world.example//"},
      {with([](LaunchWorld& w) { w.website_url = "ftp://world.example"; }), "https://site.example/",
       "members,h.example,443,https://site.example"},
      {with([](LaunchWorld& w) { w.website_url = "no url"; }), "", "members,h.example,443,"},
  };
  for (const auto& c : cases) EXPECT_EQ(game_fragment(c.world, c.site), c.fragment) << c.fragment;

  // The query and fragment go on the loopback server's index.html, and the space in the fragment
  // is encoded as %20.
  auto address = game_address(43611, "ticket=t", "free,h x,1,");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(address->text(), "http://127.0.0.1:43611/index.html?ticket=t#free,h%20x,1,");
}

class LaunchCount : public test::LaunchFixture {};

// A pending flag means the last launch was not confirmed: it raises the failure count by one, and
// a count that reaches 2 with a complete previous revision swaps current and previous and resets
// the count.
TEST_F(LaunchCount, UnconfirmedLaunchesRaiseFailuresAndTwoRollBack) {
  struct Case {
    bool pending;
    std::optional<Installed> before;
    std::optional<Installed> after;
  };
  // The largest 32-bit count: a pending launch leaves it as it is instead of wrapping to 0.
  const std::uint32_t most = 0xffffffffu;
  const Case cases[] = {
      {false, std::nullopt, std::nullopt},
      {true, std::nullopt, std::nullopt},
      {false, Installed{"r2", "r1", 0}, Installed{"r2", "r1", 0}},
      {true, Installed{"r2", "r1", 0}, Installed{"r2", "r1", 1}},
      // The second unconfirmed launch in a row goes back to the previous revision.
      {true, Installed{"r2", "r1", 1}, Installed{"r1", "r2", 0}},
      // A record that holds two failures rolls back without being raised.
      {false, Installed{"r2", "r1", 2}, Installed{"r1", "r2", 0}},
      {true, Installed{"r2", std::nullopt, 1}, Installed{"r2", std::nullopt, 2}},
      {true, Installed{"r2", std::nullopt, 7}, Installed{"r2", std::nullopt, 8}},
      {true, Installed{"r2", std::nullopt, most}, Installed{"r2", std::nullopt, most}},
      // A previous revision that is not complete cannot be restored; the launch goes on.
      {true, Installed{"r2", "gone", 1}, Installed{"r2", "gone", 2}},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder so no record carries over; r1 and r2 are both complete because
    // each holds a manifest.
    const auto folder = root_ / ("count-" + std::to_string(index++));
    for (const char* revision : {"r1", "r2"}) {
      std::filesystem::create_directories(folder / revision);
      std::ofstream(folder / revision / ".manifest.json") << "{}";
    }
    if (c.before) {
      ASSERT_TRUE(write_installed_record(folder, *c.before));
    }
    // No shell and an empty key; the result is checked through the record and the current folder
    // alone.
    auto channel = create_client_channel(nullptr, "live", folder, root_ / "dist", "bundled", {});
    channel->launch_pending = c.pending;
    count_launch(*channel);
    EXPECT_EQ(read_installed_record(folder), c.after) << index;
    if (c.after) {
      // The current folder follows the record's revision, so a rollback also switches what the
      // channel serves.
      EXPECT_EQ(channel->current->get(), folder / c.after->revision) << index;
    }
    // Every case ends with the flag set, so the next launch counts as unconfirmed unless something
    // clears it.
    EXPECT_TRUE(channel->launch_pending) << index;
  }
}

class LaunchGame : public test::LaunchFixture {
 protected:
  // A free world on port 443; request splices `extra` into the request object after the profile,
  // such as a client or password field.
  static constexpr const char* world = R"({"host":"h.example","port":443,"members":false,"id":5,"name":"W"})";
  std::string request(std::string_view extra = "") {
    return R"({"request":{"world":)" + std::string(world) +
           R"(,"profile":{"id":"p1","label":"Main","username":"ann","script":"s.js","args":"-x"})" +
           std::string(extra) + "}}";
  }
};

// The static server's port is checked before the bridge, and neither failure opens a window.
TEST_F(LaunchGame, EmptySlotsStopTheLaunch) {
  EXPECT_EQ(call("launch_game", request()), "error: static server is not running");
  state_.live_port.set(43610);
  EXPECT_EQ(call("launch_game", request()), "error: launcher bridge is not running");
  EXPECT_FALSE(shell_.has_window("game"));
}

TEST_F(LaunchGame, OpensTheGameWindowThenReusesIt) {
  set_up_launcher();
  // A password stored under the profile's id p1 supplies the login when the request brings none.
  ASSERT_TRUE(credentials_->set_password(*credentials_->entry("net.vessmark.launcher", "p1"), "stored"));
  EXPECT_EQ(call("launch_game", request()), "null");
  const std::string first = game_ticket();
  EXPECT_TRUE(is_ticket_text(first)) << first;
  EXPECT_EQ(ticket_login(first), std::optional(std::optional(LaunchLogin{"ann", "stored", "", ""})));

  const auto* game = shell_.find("game");
  ASSERT_NE(game, nullptr);
  // "free" because the world is not members, then host and port, then the site from the settings,
  // since the world has no website URL.
  EXPECT_EQ(game->url, "http://127.0.0.1:43610/index.html?ticket=" + first + "#free,h.example,443,https://site.example");
  EXPECT_EQ(game->config.title, "Vessmark");
  EXPECT_EQ(std::pair(game->config.width, game->config.height), std::pair(1040, 720));
  EXPECT_EQ(std::pair(game->config.min_width, game->config.min_height), std::pair(750, 483));
  EXPECT_EQ(game->config.background, (Rgba{9, 12, 28, 255}));
  EXPECT_FALSE(game->decorations);
  // The launch is now pending, so an unconfirmed next launch raises the failure count.
  EXPECT_TRUE(state_.live_channel.get()->launch_pending);
  EXPECT_FALSE(shell_.find("main")->minimized);

  // A second launch: the same window, the classic frame, the new address, brought forward.
  ASSERT_TRUE(shell_.minimize("game"));
  ASSERT_TRUE(shell_.focus("main"));
  state_.config.with([](LauncherConfig& config) { config.after_launch = "minimize"; });
  // The typed password takes over from the stored one, and the classic client adds shell=classic
  // and gives the window its decorations.
  EXPECT_EQ(call("launch_game", request(R"(,"client":"classic","password":"typed")")), "null");
  const std::string second = game_ticket();
  EXPECT_NE(second, first);
  // Each launch adds its own ticket; the first one stays in the map.
  EXPECT_EQ(ticket_count(), 2u);
  EXPECT_EQ(ticket_login(second), std::optional(std::optional(LaunchLogin{"ann", "typed", "", ""})));
  // The game window is reused, not opened a second time.
  EXPECT_EQ(shell_.labels(), (std::vector<std::string>{"game", "main"}));
  game = shell_.find("game");
  EXPECT_TRUE(game->decorations);
  EXPECT_FALSE(game->minimized);
  EXPECT_TRUE(game->focused);
  EXPECT_EQ(game->url, "http://127.0.0.1:43610/index.html?ticket=" + second +
                           "&shell=classic#free,h.example,443,https://site.example");
  EXPECT_TRUE(shell_.find("main")->minimized);
}

// The game window opens only at a port one of this launcher's servers accepts on at that moment
// (not one it lent out, nor one it could not take): a program holding the port would get the
// ticket. The launch fails before a ticket exists or the launch counts.
TEST_F(LaunchGame, OpensOnlyAtAPortTheLauncherListensOn) {
  set_up_launcher();
  std::vector<std::uint16_t> asked;
  bool listening = false;
  // The check is asked only about the live port; when it says no, the launch fails with the same
  // text as a missing port.
  services_->listens_on = [&](std::uint16_t port) {
    asked.push_back(port);
    return listening;
  };
  EXPECT_EQ(call("launch_game", request()), "error: static server is not running");
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{43610}));
  EXPECT_FALSE(shell_.has_window("game"));
  EXPECT_EQ(ticket_count(), 0u);
  // Nothing is counted, since the launch failed before its count.
  EXPECT_FALSE(state_.live_channel.get()->launch_pending);

  listening = true;
  EXPECT_EQ(call("launch_game", request()), "null");
  ASSERT_TRUE(shell_.has_window("game"));
  EXPECT_EQ(ticket_count(), 1u);
}

// after_launch is compared exactly, so a different case or a trailing blank leaves the main window
// as it was.
TEST_F(LaunchGame, AfterLaunchMinimizesOnlyForExactlyMinimize) {
  set_up_launcher();
  for (const char* value : {"Minimize", "minimize ", "keep"}) {
    state_.config.with([value](LauncherConfig& config) { config.after_launch = value; });
    EXPECT_EQ(call("launch_game", request()), "null");
    EXPECT_FALSE(shell_.find("main")->minimized) << value;
  }
}

// A world whose channel is beta is refused with beta_not_downloaded_text when the beta client
// cannot be installed, here for a blank URL and for a manifest answering 404, rather than opening
// on the shipped build.
TEST_F(LaunchGame, BetaUpdatesFirstAndRefusesTheShippedBuild) {
  set_up_launcher();
  const std::string beta = R"({"request":{"world":{"host":"h","port":1,"members":true,"channel":"beta"},)"
                           R"("profile":{"id":"p","label":"l","username":""}}})";
  test::FixtureServer manifests;
  manifests.answer_status("/missing.json", 404);
  state_.config.with([](LauncherConfig& config) { config.beta_update_url = "  "; });
  EXPECT_EQ(call("launch_game", beta), std::string("error: ") + beta_not_downloaded_text);
  state_.config.with([&](LauncherConfig& config) { config.beta_update_url = " " + manifests.url("/missing.json") + "\n"; });
  EXPECT_EQ(call("launch_game", beta), std::string("error: ") + beta_not_downloaded_text);
  // The missing manifest was asked for exactly once.
  EXPECT_EQ(manifests.request_count("/missing.json"), 1u);
  EXPECT_EQ(ticket_count(), 0u);
  EXPECT_FALSE(shell_.has_window("game"));

  // The demo manifest installs: the launch goes on with the downloaded revision and no login.
  test::DemoServices demo;
  ASSERT_FALSE(demo.base().empty());
  state_.config.with([&](LauncherConfig& config) { config.beta_update_url = demo.base() + "/client/manifest.json"; });
  EXPECT_EQ(call("launch_game", beta), "null");
  auto beta_channel = state_.beta_channel.get();
  // "cache" shows the launch is served from the downloaded revision, not the bundled build.
  EXPECT_EQ(read_client_info(*beta_channel).source, "cache");
  EXPECT_TRUE(beta_channel->launch_pending);
  // The profile's username is empty, so the ticket carries no login.
  EXPECT_EQ(ticket_login(game_ticket()), no_login);
  // The beta launch is served on 43611, not on live's 43610.
  EXPECT_EQ(shell_.find("game")->url.substr(0, 28), "http://127.0.0.1:43611/index");

  // A beta channel on a local build asks for nothing and goes on with it.
  state_.beta_channel.set(make_channel("beta", "local"));
  EXPECT_EQ(call("launch_game", beta), "null");
  // Without a beta channel: no update, no source test, no count; the game still opens.
  state_.beta_channel.set(nullptr);
  state_.config.with([&](LauncherConfig& config) { config.beta_update_url = manifests.url("/missing.json"); });
  EXPECT_EQ(call("launch_game", beta), "null");
  // The count is still 1, so without a beta channel the update URL is not asked at all.
  EXPECT_EQ(manifests.request_count("/missing.json"), 1u);
}

TEST_F(LaunchGame, RefusesRequestsItCannotRead) {
  set_up_launcher();
  const std::string prefix = "error: invalid args `request` for command `launch_game`: ";
  const std::string profile = R"("profile":{"id":"p","label":"l","username":"u"})";
  struct Case {
    std::string args, reason;
  };
  // Each reading failure keeps the command's prefix: the port must fit in 16 bits, world must be
  // an object, and label is required.
  const Case cases[] = {
      {"{}", "command launch_game missing required key request"},
      {R"({"request":{}})", "missing field `world`"},
      {R"({"request":{"world":{"host":"h","port":1,"members":true,"botting":null},)" + profile + "}}",
       "invalid type: null, expected a boolean"},
      {R"({"request":{"world":{"host":"h","port":70000,"members":true},)" + profile + "}}",
       "invalid value: integer `70000`, expected u16"},
      {R"({"request":{"world":{"members":true},)" + profile + "}}", "missing field `host`"},
      {R"({"request":{"world":{"host":"h","port":1,"members":true},"profile":{"id":"p","username":"u"}}})",
       "missing field `label`"},
      {R"({"request":{"world":"w",)" + profile + "}}", "invalid type: string \"w\", expected struct LaunchWorld"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("launch_game", c.args), prefix + c.reason) << c.args;
  // None of the refused requests made a ticket.
  EXPECT_EQ(ticket_count(), 0u);
}

}  // namespace
}  // namespace vessmark
