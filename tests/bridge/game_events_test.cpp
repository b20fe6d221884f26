// POST launcher/event: the launch confirmation, presence reports and the outdated client.
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>

#include "bridge/bridge_routes.hpp"
#include "platform/linux/unix_discord_pipe.hpp"
#include "presence/presence_state.hpp"
#include "static_server/server_fixture.hpp"
#include "updater/installed_record.hpp"

namespace vessmark::test {
namespace {

class GameEventsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    live_port = start_live();
    beta_port = start_beta();
    // Each read of the presence clock adds one and returns the new value, so the first stamp is
    // 101 and the tests can tell from `since` exactly when a new start was taken.
    presence->now = [this] { return ++clock; };
  }
  // Folds the status and body into one string such as "200 {\"ok\":true}", so a single comparison
  // checks both.
  std::string event(std::uint16_t port, const std::string& body) {
    RawResponse response = post(port, "/launcher/event", body);
    return std::to_string(response.status) + " " + response.body;
  }
  // Reads the launch flag under the channel's own mutex, the same lock the route takes from a
  // server thread.
  static bool pending(ClientChannel& channel) {
    std::lock_guard lock(channel.launch_pending_mutex);
    return channel.launch_pending;
  }
  static void set_pending(ClientChannel& channel) {
    std::lock_guard lock(channel.launch_pending_mutex);
    channel.launch_pending = true;
  }
  std::uint16_t live_port = 0;
  std::uint16_t beta_port = 0;
  std::uint64_t clock = 100;
};

// Sets a pending launch on both channels, then posts "loaded" to the beta port. Only beta's flag
// is cleared. Its installed record keeps both revisions while its failure count goes from 2 to 0.
TEST_F(GameEventsTest, LoadedConfirmsTheLaunchOfTheServersChannel) {
  set_pending(*live);
  set_pending(*beta);
  ASSERT_TRUE(write_installed_record(beta->root, Installed{"r1", "r0", 2}));
  EXPECT_EQ(event(beta_port, "{\"type\":\"loaded\"}"), "200 {\"ok\":true}");
  EXPECT_FALSE(pending(*beta));
  EXPECT_TRUE(pending(*live));
  EXPECT_EQ(read_installed_record(beta->root), (Installed{"r1", "r0", 0}));

  // failures 0: the file is left as it is; no installed.json at all: still confirmed.
  write_text(live->root / "installed.json", "{\"revision\":\"r9\",\"failures\":0}");
  // The array form ["loaded"] is the same event. With failures already 0, installed.json must be
  // left byte for byte, so no rewrite happens.
  EXPECT_EQ(event(live_port, "[\"loaded\"]"), "200 {\"ok\":true}");
  EXPECT_EQ(read_text(live->root / "installed.json"), "{\"revision\":\"r9\",\"failures\":0}");
  EXPECT_FALSE(pending(*live));
  fs::remove(live->root / "installed.json");
  set_pending(*live);
  // Unknown fields are ignored. With installed.json removed, the launch is still confirmed and the
  // flag cleared.
  EXPECT_EQ(event(live_port, "{\"type\":\"loaded\",\"extra\":[1]}"), "200 {\"ok\":true}");
  EXPECT_FALSE(pending(*live));
}

TEST_F(GameEventsTest, PresenceKeepsItsStartWhileTheWorldStays) {
  auto stored = [this] {
    std::lock_guard lock(presence->mutex);
    return std::pair{presence->activity, presence->since};
  };
  // A bare presence report stores an empty world and screen, stamped 101 by the first clock read.
  EXPECT_EQ(event(live_port, "{\"type\":\"presence\"}"), "200 {\"ok\":true}");
  EXPECT_EQ(stored(), (std::pair{std::optional<PresenceActivity>(PresenceActivity{"", ""}), std::uint64_t{101}}));
  // The world changes from "" to W1, so a new start is taken at 102.
  EXPECT_EQ(event(live_port, "{\"world\":\"W1\",\"type\":\"presence\",\"screen\":\"login\"}"), "200 {\"ok\":true}");
  EXPECT_EQ(stored().second, 102u);
  // The same world with another screen, sent in array form, replaces the activity but keeps the
  // start at 102.
  EXPECT_EQ(event(live_port, "[\"presence\",\"W1\",\"game\"]"), "200 {\"ok\":true}");
  EXPECT_EQ(stored(), (std::pair{std::optional<PresenceActivity>(PresenceActivity{"W1", "game"}), std::uint64_t{102}}));
  // A 70-character world is cut to 64 and an 18-character screen to 16, and the report is still
  // accepted.
  std::string long_world(70, 'w');
  EXPECT_EQ(event(live_port, "{\"type\":\"presence\",\"world\":\"" + long_world + "\",\"screen\":\"gameplay-screen-xx\"}"),
            "200 {\"ok\":true}");
  EXPECT_EQ(stored().first, (PresenceActivity{std::string(64, 'w'), "gameplay-screen-"}));
  // Once the game window is destroyed, a report for the same stored world gets a new start of 104
  // instead of keeping the old one.
  on_game_window_event(*presence, WindowEvent::destroyed);
  EXPECT_EQ(event(live_port, "{\"type\":\"presence\",\"world\":\"" + std::string(64, 'w') + "\"}"), "200 {\"ok\":true}");
  EXPECT_EQ(stored().second, 104u);  // the first report after the window closed starts anew
}

// "outdated" goes to the pages as a "client-outdated" event with a null payload, and the extra
// field is ignored.
TEST_F(GameEventsTest, OutdatedReachesThePages) {
  EXPECT_EQ(event(live_port, "{\"type\":\"outdated\",\"extra\":1}"), "200 {\"ok\":true}");
  EXPECT_EQ(shell.events(), (std::vector<FakeShell::Event>{{"client-outdated", "null"}}));
}

// Event names are case-sensitive, and each refusal is a 400 carrying the reader's text with line
// and column. A two-element array is too long for "loaded", and text after a complete object is
// refused.
TEST_F(GameEventsTest, RefusesBodiesThatAreNoEvent) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"type\":\"Loaded\"}",
       "400 {\"error\":\"unknown variant `Loaded`, expected one of `loaded`, `presence`, `outdated` at line 1 column 17\"}"},
      {"{}", "400 {\"error\":\"missing field `type` at line 1 column 2\"}"},
      {"[]", "400 {\"error\":\"missing field `type` at line 1 column 2\"}"},
      {"{\"type\":\"presence\",\"world\":5}",
       "400 {\"error\":\"invalid type: integer `5`, expected a string at line 1 column 29\"}"},
      {"{\"type\":\"presence\",\"world\":\"a\",\"world\":\"b\"}",
       "400 {\"error\":\"duplicate field `world` at line 1 column 38\"}"},
      {"5", "400 {\"error\":\"invalid type: integer `5`, expected internally tagged enum Event at line 1 column 1\"}"},
      {"[\"loaded\",\"x\"]", "400 {\"error\":\"invalid length 2, expected fewer elements in array at line 1 column 10\"}"},
      {"{\"type\":\"loaded\"} x", "400 {\"error\":\"trailing characters at line 1 column 19\"}"},
  };
  // Each failure prints the body that caused it.
  for (const auto& [body, expected] : cases) EXPECT_EQ(event(live_port, body), expected) << body;
  // None of the refused bodies, including those naming "presence", may have stored an activity.
  std::lock_guard lock(presence->mutex);
  EXPECT_FALSE(presence->activity.has_value());
}

// A Discord that takes connections and never says a word: a listening Unix socket on which nobody
// accepts, so every connect succeeds and every read waits for the whole time limit.
class SilentDiscordTest : public ServerFixture {
 protected:
  // Makes a listening Unix socket named discord-ipc-0 in a fresh temporary folder and points the
  // connector at that folder. Connects therefore succeed, but nothing is ever accepted or
  // answered.
  std::shared_ptr<DiscordPipeConnector> discord_connector() override {
    discord_folder = make_temp_folder("vessmark-silent-discord");
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (discord_folder / "discord-ipc-0").string();
    // The value-initialised address and the copy limit of size minus one keep sun_path
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // The backlog of 16 lets the worker's connects complete without any accept; failure to bind or
    // listen aborts the fixture.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 16) != 0) {
      throw std::runtime_error("cannot listen on the silent Discord socket");
    }
    return std::make_shared<UnixDiscordPipeConnector>(discord_folder);
  }
  // The listener is closed before the fixture's teardown so a worker blocked on it can return. The
  // folder is removed only after the server is down.
  void TearDown() override {
    // Closing the listener ends the connections it never took, so the presence worker lets go.
    ::close(listener);
    ServerFixture::TearDown();
    fs::remove_all(discord_folder);
  }
  fs::path discord_folder;
  int listener = -1;
};

// With a one-hour I/O limit and presence configured, the worker blocks on the silent socket.
TEST_F(SilentDiscordTest, TheServerAnswersAtOnceWhileDiscordStaysSilent) {
  // Discord never answers, and the worker would wait for it far longer than the test client waits
  // for an answer (10 s): a server that waited on Discord fails the requests below. Closing the
  // listener at the end lets the worker go.
  presence->io_limit = std::chrono::hours(1);
  std::uint16_t port = start_live();
  configure_presence(*presence, "123", "");
  // Each of the three reports must still answer 200 within the test client's wait.
  for (const char* world : {"W1", "W2", "W3"}) {
    RawResponse answer =
        post(port, "/launcher/event", std::string("{\"type\":\"presence\",\"world\":\"") + world + "\",\"screen\":\"game\"}");
    EXPECT_EQ(answer.status, 200);
  }
  // An unrelated GET is also answered while the worker is stuck.
  EXPECT_EQ(request(port, "GET", "/launcher.json").status, 200);
  std::lock_guard lock(presence->mutex);
  // The last report is stored even though none reached Discord.
  EXPECT_EQ(presence->activity, (PresenceActivity{"W3", "game"}));
}

}  // namespace
}  // namespace vessmark::test
