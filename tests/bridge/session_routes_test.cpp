// Ticket exchange, relogin and world switch through the running servers.
#include <atomic>
#include <thread>

#include "bridge/bridge_routes.hpp"
#include "core/json_writer.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

// Each test starts with the live server running and ticket "abc", filed for ann's login, not yet
// redeemed.
class SessionTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    port = start_live();
    file_session_ticket(*bridge, "abc", LaunchLogin{"ann", "pw", "s.js", "-x"});
  }
  // An `on` of 0 means the live port. The status and body are joined into one string, such as "403
  // {...}", so a single comparison checks both.
  std::string session(const std::string& query, std::uint16_t on = 0) {
    RawResponse response = request(on == 0 ? port : on, "GET", "/launcher/session?" + query);
    return std::to_string(response.status) + " " + response.body;
  }
  // The exact body of a first exchange: keys in alphabetical order, the login fields as SetUp
  // filed them, and the bridge's token.
  std::string login_answer() const {
    return "200 {\"login\":{\"args\":\"-x\",\"password\":\"pw\",\"script\":\"s.js\",\"username\":\"ann\"},\"token\":\"" +
           bridge->token + "\"}";
  }
  // A ticket that was already redeemed still answers 200 with the token, but its login is null.
  std::string used_answer() const { return "200 {\"login\":null,\"token\":\"" + bridge->token + "\"}"; }
  std::uint16_t port = 0;
};

// 32 lowercase hex digits, with '4' at index 12 and one of 8, 9, a or b at index 16. These are the
// version and variant digits of a random UUID written without dashes.
TEST_F(SessionTest, TokenHasTheUuidForm) {
  ASSERT_EQ(bridge->token.size(), 32u);
  EXPECT_EQ(bridge->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(bridge->token[12], '4');
  EXPECT_NE(std::string("89ab").find(bridge->token[16]), std::string::npos);
}

// Two relogins in a row both succeed but restore the login only once: just one of the following
// exchanges gets it.
TEST_F(SessionTest, HandsTheLoginOutOnceAndAgainAfterARelogin) {
  EXPECT_EQ(session("ticket=abc"), login_answer());
  EXPECT_EQ(session("ticket=abc"), used_answer());
  EXPECT_EQ(post(port, "/launcher/relogin?ticket=abc").body, "{\"ok\":true}");
  EXPECT_EQ(post(port, "/launcher/relogin?ticket=abc").body, "{\"ok\":true}");
  EXPECT_EQ(session("ticket=abc"), login_answer());
  EXPECT_EQ(session("ticket=abc"), used_answer());
  // The tickets map is guarded by tickets_mutex.
  std::lock_guard lock(bridge->tickets_mutex);
  EXPECT_EQ(bridge->tickets.size(), 1u);  // a relogin never makes a ticket
}

// No ticket key gives 400, and a key that matches nothing gives 403. The match is case-sensitive,
// so "ABC" fails, and "+" decodes to a space, so "a+bc" fails. With two ticket keys the first
// wins, so "zzz" is looked up.
TEST_F(SessionTest, ReadsTheTicketFromTheQueryByFormRules) {
  const std::pair<const char*, std::string> cases[] = {
      {"", "400 {\"error\":\"no ticket\"}"},
      {"other=1", "400 {\"error\":\"no ticket\"}"},
      {"ticket=", "403 {\"error\":\"unknown ticket\"}"},
      {"ticket", "403 {\"error\":\"unknown ticket\"}"},
      {"ticket=ABC", "403 {\"error\":\"unknown ticket\"}"},
      {"ticket=a+bc", "403 {\"error\":\"unknown ticket\"}"},
      {"ticket=zzz&ticket=abc", "403 {\"error\":\"unknown ticket\"}"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(session(query), expected) << query;
  // The first of two is used, and percent escapes are decoded before the look-up.
  EXPECT_EQ(session("ticket=%61bc&ticket=zzz"), login_answer());
  // Relogin uses the same wording for a missing ticket and answers 403 for an unknown one.
  EXPECT_EQ(post(port, "/launcher/relogin").body, "{\"error\":\"no ticket\"}");
  EXPECT_EQ(post(port, "/launcher/relogin?ticket=nope").status, 403);
}

// A ticket is redeemed only at the server whose address the game window was given: the other
// channel's server, which a program may hold when the launcher could not bind it, learns nothing.
TEST_F(SessionTest, ATicketIsRedeemedOnlyAtTheServerThatIssuedIt) {
  const std::uint16_t beta_port = start_beta();
  // This ticket belongs to the beta channel, so only the beta server may redeem it.
  file_session_ticket(*bridge, "b1", LaunchLogin{"bea", "pw2", "", ""}, "beta");
  const std::string unknown = "403 {\"error\":\"unknown ticket\"}";
  const std::string ok = "{\"ok\":true}";
  struct Case {
    const char* ticket;
    std::uint16_t wrong;
    std::uint16_t own;
  };
  // Each ticket is tried first at the other server, then at its own. The refusals must not use up
  // the login.
  for (const Case& c : {Case{"abc", beta_port, port}, Case{"b1", port, beta_port}}) {
    SCOPED_TRACE(c.ticket);
    const std::string ticket = std::string("ticket=") + c.ticket;
    EXPECT_EQ(session(ticket, c.wrong), unknown);
    EXPECT_EQ(post(c.wrong, "/launcher/relogin?" + ticket).status, 403);
    EXPECT_EQ(post(c.wrong, "/launcher/switch-world?" + ticket + "&world=1").status, 403);
    // Refused there, it still holds its login for its own server.
    const std::uint16_t own = c.own;
    EXPECT_NE(session(ticket, own).find("\"password\":"), std::string::npos);
    EXPECT_EQ(post(own, "/launcher/relogin?" + ticket).body, ok);
  }
}

// Eight threads race the first exchange of a fresh ticket, over five rounds. All eight get 200,
// but exactly one body carries the username. The counters are atomic because every thread
// increments them.
TEST_F(SessionTest, ConcurrentFirstExchangesGiveTheLoginToExactlyOne) {
  for (int round = 0; round < 5; ++round) {
    std::string ticket = "t" + std::to_string(round);
    file_session_ticket(*bridge, ticket, LaunchLogin{"ann", "pw", "", ""});
    std::atomic<int> logins{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        RawResponse response = request(port, "GET", "/launcher/session?ticket=" + ticket);
        if (response.status == 200) ++answers;
        if (response.body.find("\"username\":\"ann\"") != std::string::npos) ++logins;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answers.load(), 8);
    EXPECT_EQ(logins.load(), 1);
  }
}

TEST_F(SessionTest, SwitchWorldChecksItsQueryAndStartsTheTask) {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::optional<LaunchLogin>>> started;
  // The hook may run on another thread, so every record it makes is taken under the mutex.
  bridge->hooks.spawn_switch_world_task.set([&](std::int64_t world, std::optional<LaunchLogin> login) {
    std::lock_guard lock(mutex);
    started.emplace_back(world, std::move(login));
  });
  // A missing ticket is reported before the world. The world must be a decimal int64: "-" alone,
  // "1.5" and 2^63 are refused. "nope" with a bad world still says "no world", so the world is
  // checked before the ticket is looked up.
  const std::pair<const char*, std::string> refused[] = {
      {"", "400 {\"error\":\"no ticket\"}"},
      {"world=x", "400 {\"error\":\"no ticket\"}"},
      {"ticket=abc", "400 {\"error\":\"no world\"}"},
      {"ticket=nope&world=", "400 {\"error\":\"no world\"}"},
      {"ticket=nope&world=-", "400 {\"error\":\"no world\"}"},
      {"ticket=abc&world=two", "400 {\"error\":\"no world\"}"},
      {"ticket=abc&world=1.5", "400 {\"error\":\"no world\"}"},
      {"ticket=abc&world=9223372036854775808", "400 {\"error\":\"no world\"}"},
      {"ticket=abc&world=+3", "400 {\"error\":\"no world\"}"},  // a literal "+" is a blank
      {"ticket=nope&world=3", "403 {\"error\":\"unknown ticket\"}"},
  };
  for (const auto& [query, expected] : refused) {
    RawResponse response = post(port, std::string("/launcher/switch-world?") + query);
    EXPECT_EQ(std::to_string(response.status) + " " + response.body, expected) << query;
  }
  // No refused request started a task.
  EXPECT_TRUE(started.empty());
  // The login is copied whether or not it was handed out already; the ticket stays as it was.
  EXPECT_EQ(session("ticket=abc"), login_answer());
  // "%2B12" decodes to "+12" and reads as 12. "007" reads as 7, and INT64_MIN is still in range.
  for (const char* world : {"-7", "%2B12", "007", "-9223372036854775808"}) {
    EXPECT_EQ(post(port, std::string("/launcher/switch-world?ticket=abc&world=") + world).body, "{\"ok\":true}");
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(started[0].first, -7);
  EXPECT_EQ(started[1].first, 12);
  EXPECT_EQ(started[2].first, 7);
  EXPECT_EQ(started[3].first, INT64_MIN);
  // The exchange on the line above had already used the login, yet the task still received it.
  EXPECT_EQ(started[0].second, (LaunchLogin{"ann", "pw", "s.js", "-x"}));
  // Switching did not restore the login.
  EXPECT_EQ(session("ticket=abc"), used_answer());
}

// With no hook set, the route still answers ok, but the shell gets exactly one "switch-failed"
// event whose payload is switch_unavailable_text written as compact JSON.
TEST_F(SessionTest, SwitchWithoutTheTaskReportsSwitchFailed) {
  EXPECT_EQ(post(port, "/launcher/switch-world?ticket=abc&world=5").body, "{\"ok\":true}");
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "switch-failed");
  EXPECT_EQ(events[0].payload, json::write_compact(json::Free(switch_unavailable_text)));
}

}  // namespace
}  // namespace vessmark::test
