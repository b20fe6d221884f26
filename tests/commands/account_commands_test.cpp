#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "command_fixture.hpp"
#include "commands/verify_account.hpp"
#include "commands/latency_answer.hpp"
#include "prober/latency_prober.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/loopback_listener.hpp"
#include "fixtures/name_server.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

using test::FixtureServer;
using test::LoopbackListener;

class VerifyAccountTest : public test::CommandFixture {
 protected:
  void set_site(std::string url) {
    state_.config.with([&url](LauncherConfig& config) { config.site_url = std::move(url); });
  }
  FixtureServer server_;
};

TEST_F(VerifyAccountTest, StatusAndBodyDecideTheAnswer) {
  struct Case {
    int status;
    std::string body, answer;
  };
  const Case cases[] = {
      {200, R"({"success":true,"message":"welcome"})", "true"},
      {299, R"({"success":true})", "true"},
      {200, R"({"success":false})", "false"},
      {200, R"({"success":"true"})", "false"},
      {200, R"({"success":1})", "false"},
      {200, R"({"success":null})", "false"},
      {200, R"({})", "false"},
      {200, R"([true])", "false"},
      {200, "true", "false"},
      // Rejections are read from the status alone, whatever the body says.
      {400, R"({"success":true})", "false"},
      {401, R"({"success":true})", "false"},
      {403, R"({"success":true})", "false"},
      {404, "", "false"},
      {402, R"({"success":true})", "error: the website answered 402"},
      {405, "", "error: the website answered 405"},
      {500, R"({"success":true})", "error: the website answered 500"},
      {300, "", "error: the website answered 300"},
      // A 2xx answer that is not JSON is a failed check, not a rejection.
      {200, "", "error: the answer is not JSON: EOF while parsing a value at line 1 column 0"},
      {204, "", "error: the answer is not JSON: EOF while parsing a value at line 1 column 0"},
      {200, "{\"success\":true} x", "error: the answer is not JSON: trailing characters at line 1 column 18"},
  };
  // Every trailing slash of the base goes before the path is appended.
  set_site(server_.url("/base///"));
  for (const auto& c : cases) {
    server_.serve("/base/api/login", c.body, c.status, {{"Content-Type", "application/json"}});
    EXPECT_EQ(call("verify_account", R"({"username":"ann","password":"pw"})"), c.answer)
        << c.status << " " << c.body;
  }
}

TEST_F(VerifyAccountTest, SendsThePairAsJsonAndNothingElseOfItsOwn) {
  server_.redirect("/api/login", "/real/login", 307);
  server_.serve("/real/login", R"({"success":true})");
  set_site(server_.url(""));
  EXPECT_EQ(call("verify_account", R"({"username":" \u00e9 ","password":"p\"w\\"})"), "true");
  auto request = server_.last_request("/real/login");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->body, "{\"password\":\"p\\\"w\\\\\",\"username\":\" \xC3\xA9 \"}");
  auto header = [&](const std::string& name) {
    auto found = request->headers.find(name);
    return found == request->headers.end() ? std::string("(none)") : found->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Accept"), "*/*");
  EXPECT_EQ(header("Cookie"), "(none)");
  EXPECT_EQ(header("Authorization"), "(none)");
}

TEST_F(VerifyAccountTest, AWebsiteThatCannotBeAskedIsAnError) {
  for (const std::string& site : {std::string(""), std::string("http://127.0.0.1:1"), std::string("ftp://127.0.0.1")}) {
    set_site(site);
    const std::string answer = call("verify_account", R"({"username":"ann","password":"pw"})");
    EXPECT_TRUE(answer.starts_with("error: the website is unreachable: ")) << site << ": " << answer;
  }
  set_site(server_.url(""));
  EXPECT_EQ(call("verify_account", R"({"username":"ann"})"),
            "error: invalid args `password` for command `verify_account`: command verify_account missing required key "
            "password");
  EXPECT_EQ(server_.request_count("/api/login"), 0u);
}

TEST_F(VerifyAccountTest, TheTimeLimitEndsASilentWebsiteAndACutBody) {
  server_.stall("/silent/api/login");
  server_.stall_body("/slow/api/login", R"({"success":true})");
  // Both run at once: each waits out its own 5-second limit.
  auto silent = std::async(std::launch::async, [&] { return verify_account(server_.url("/silent"), "ann", "pw"); });
  auto slow = std::async(std::launch::async, [&] { return verify_account(server_.url("/slow"), "ann", "pw"); });
  auto silent_answer = silent.get();
  ASSERT_FALSE(silent_answer);
  EXPECT_TRUE(silent_answer.error().starts_with("the website is unreachable: ")) << silent_answer.error();
  // The answer had arrived: the client's own text, without the website's name.
  auto slow_answer = slow.get();
  ASSERT_FALSE(slow_answer);
  EXPECT_EQ(slow_answer.error().find("website"), std::string::npos) << slow_answer.error();
  EXPECT_FALSE(slow_answer.error().empty());

  // Another status is judged without its body, however long that body takes.
  server_.stall_body("/refused/api/login", R"({"success":true})", 401);
  server_.stall_body("/broken/api/login", "late", 500);
  EXPECT_EQ(verify_account(server_.url("/refused"), "ann", "pw"), false);
  EXPECT_EQ(verify_account(server_.url("/broken"), "ann", "pw").error(), "the website answered 500");
}

// Made before the fixture, which takes the name server's address when it registers the commands.
struct NameServerHolder {
  test::StandInNameServer name_server_;
};

// A limit that no probe here meets while the test waits for it: the cases whose answers must come
// are never raced by a clock, whatever the machine does meanwhile.
constexpr std::chrono::milliseconds test_limit = std::chrono::minutes(10);

class PingWorldTest : protected NameServerHolder, public test::CommandFixture {
 protected:
  PingWorldTest() : CommandFixture(name_server_.address()) { use_ping_limit(test_limit); }
  // Registers ping_world again, with a prober of this limit (nothing: the launcher's) in place of
  // the one before.
  void use_ping_limit(std::optional<std::chrono::milliseconds> limit) {
    add_account_commands(dispatcher_, CommandServices{platform_, name_server_.address(), limit});
  }
  std::string ping(const std::string& host, std::uint16_t port) {
    return call("ping_world", R"({"host":")" + host + R"(","port":)" + std::to_string(port) + "}");
  }
  // A ping's answer, and the milliseconds the test saw pass around it.
  std::pair<std::string, double> timed_ping(const std::string& host, std::uint16_t port) {
    const auto started = std::chrono::steady_clock::now();
    std::string answer = ping(host, port);
    return {std::move(answer),
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count()};
  }
};

// A number in the JSON form of the answer: a fraction or a ".0", never a rounded whole; no more than
// the time the test saw pass around the ping.
void expect_milliseconds(const std::pair<std::string, double>& timed) {
  const auto& [answer, around] = timed;
  double value = -1;
  ASSERT_NO_THROW(value = std::stod(answer)) << answer;
  EXPECT_GE(value, 0.0) << answer;
  EXPECT_LE(value, around) << answer;
  EXPECT_NE(answer.find_first_of(".e"), std::string::npos) << answer;
}

TEST_F(PingWorldTest, TimesAConnectionToAListenerAndAnswersNullForAClosedPort) {
  LoopbackListener listener;
  expect_milliseconds(timed_ping("127.0.0.1", listener.port()));
  // An address is used as it is, without a lookup.
  EXPECT_TRUE(name_server_.asked().empty());

  LoopbackListener closed;
  const std::uint16_t port = closed.port();
  closed.close();
  EXPECT_EQ(ping("127.0.0.1", port), "null");
  EXPECT_EQ(ping("127.0.0.1", 0), "null");
}

TEST_F(PingWorldTest, NamesAreLookedUpAndTheirAddressesTriedUntilOneAccepts) {
  LoopbackListener listener;
  // The listener is on 127.0.0.1 alone: 127.0.0.2 refuses.
  name_server_.answer({"127.0.0.2", "127.0.0.1"});
  expect_milliseconds(timed_ping("world.test", listener.port()));
  name_server_.answer({"127.0.0.2"});
  EXPECT_EQ(ping("refusing.test", listener.port()), "null");
  name_server_.answer({});
  EXPECT_EQ(ping("nowhere.test", listener.port()), "null");
  // An address in brackets is not an address: it is a name for the name server.
  EXPECT_EQ(ping("[::1]", listener.port()), "null");
  const std::vector<std::string> asked = name_server_.asked();
  for (const char* name : {"world.test", "refusing.test", "nowhere.test", "[::1]"}) {
    EXPECT_NE(std::find(asked.begin(), asked.end(), name), asked.end()) << name;
  }
}

// The launcher's pings give up at its limit, and a prober's own limit is the one it keeps: one
// with a longer limit still waits when one with the launcher's limit, started after it, has given
// up; one with a shorter limit gives up while that longer one still waits. Nothing here waits for
// an answer that must come in time: every probe meets a name server that never answers.
TEST_F(PingWorldTest, ANameServerThatDoesNotAnswerGivesNullAtTheProbersOwnLimit) {
  use_ping_limit(std::nullopt);
  LoopbackListener listener;
  name_server_.answer({"127.0.0.1"});
  name_server_.silent(true);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ping("slow.test", listener.port()), "null");
  // Not given up before the launcher's limit.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, world_latency_limit);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ended;  // by the order the probes gave up
  auto record = [&](std::string who) {
    return [&, who](std::optional<double> ms) {
      std::lock_guard lock(mutex);
      ended.push_back(who + (ms ? " read" : ""));
      changed.notify_all();
    };
  };
  auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    // Generous: it only stops a hang.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended.size() >= count; });
  };
  LatencyProber longer({.limit = test_limit, .name_servers = name_server_.address()});
  LatencyProber usual({.name_servers = name_server_.address()});
  LatencyProber shorter({.limit = std::chrono::milliseconds(50), .name_servers = name_server_.address()});
  longer.probe("slow.test", listener.port(), record("longer"));
  usual.probe("slow.test", listener.port(), record("usual"));
  ASSERT_TRUE(wait_for(1));
  const auto shorter_started = std::chrono::steady_clock::now();
  shorter.probe("slow.test", listener.port(), record("shorter"));
  ASSERT_TRUE(wait_for(2));
  // Not given up before its own limit either.
  EXPECT_GE(std::chrono::steady_clock::now() - shorter_started, std::chrono::milliseconds(50));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ended, (std::vector<std::string>{"usual", "shorter"}));
}

// Every online world is timed at once. Hundreds of worlds that drop connections, and names whose
// answers the name server holds, are all under way together, and a command started after them is
// answered while every one of them still waits. The worlds stay silent until the test lets them
// answer, under a limit no loaded machine reaches first, so nothing here races a clock: when pings
// held the task runtime's workers, the names (sent after the 400 addresses) never reached the name
// server and the other command never ran while the worlds were silent.
TEST_F(PingWorldTest, HundredsOfSilentWorldsAreUnderWayAtOnceAndHoldUpNoOtherCommand) {
  use_ping_limit(std::chrono::minutes(10));
  LoopbackListener silent(0);
  ASSERT_TRUE(silent.fill_queue());
  name_server_.hold_answers();
  FixtureServer site;
  site.serve("/api/login", R"({"success":true})");
  state_.config.with([&site](LauncherConfig& config) { config.site_url = site.url(""); });

  struct Answered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result<std::string>> pings;  // by the order they were answered
    std::optional<Result<std::string>> other;
    std::size_t pings_before_other = 0;
  };
  auto answered = std::make_shared<Answered>();
  auto dispatch = [&](std::string name, std::string args, bool is_ping) {
    CommandCall call{"main", "vessmark://localhost/index.html", true, std::move(name), std::move(args)};
    dispatcher_.dispatch(std::move(call), CommandReply([answered, is_ping](Result<std::string> answer) {
                           std::lock_guard lock(answered->mutex);
                           if (is_ping) {
                             answered->pings.push_back(std::move(answer));
                           } else {
                             answered->other = std::move(answer);
                             answered->pings_before_other = answered->pings.size();
                           }
                           answered->changed.notify_all();
                         }));
  };
  constexpr std::size_t names = 100;
  constexpr std::size_t addresses = 400;
  for (std::size_t i = 0; i < addresses + names; ++i) {
    const std::string host = i < addresses ? "127.0.0.1" : "world" + std::to_string(i) + ".test";
    dispatch("ping_world", R"({"host":")" + host + R"(","port":)" + std::to_string(silent.port()) + "}", true);
  }
  dispatch("verify_account", R"({"username":"ann","password":"pw"})", false);

  // Generous: these only stop a hang where pings hold up the rest.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Every name, dispatched after the 400 addresses, reaches the name server while none is answered.
  EXPECT_TRUE(name_server_.wait_asked(
      names, std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now())))
      << name_server_.asked().size() << " of " << names << " names reached the name server";
  {
    std::unique_lock lock(answered->mutex);
    EXPECT_TRUE(answered->changed.wait_until(lock, give_up, [&] { return answered->other.has_value(); }))
        << "the other command was not answered while the worlds were silent";
    // Nothing could answer a ping yet: the silence held.
    EXPECT_EQ(answered->pings.size(), 0u);
  }

  // Now the worlds answer: the names with no address, the listener takes connections when they are
  // asked for again.
  name_server_.answer({});
  name_server_.release_answers();
  ASSERT_TRUE(silent.widen_queue(static_cast<int>(2 * addresses)));
  std::unique_lock lock(answered->mutex);
  ASSERT_TRUE(answered->changed.wait_for(
      lock, std::chrono::seconds(120), [&] { return answered->pings.size() == addresses + names && answered->other; }))
      << answered->pings.size() << " pings answered";
  EXPECT_EQ(*answered->other, Result<std::string>("true"));
  EXPECT_EQ(answered->pings_before_other, 0u);
  // The names resolve to nothing; every address connects once the listener takes it (its reading
  // holds its wait for the listener).
  std::size_t nulls = 0;
  for (const Result<std::string>& answer : answered->pings) {
    ASSERT_TRUE(answer) << answer.error();
    if (*answer == "null") {
      ++nulls;
      continue;
    }
    double value = -1;
    ASSERT_NO_THROW(value = std::stod(*answer)) << *answer;
    EXPECT_GE(value, 0.0) << *answer;
  }
  EXPECT_EQ(nulls, names);
  // Every name went to the name server, each once.
  std::vector<std::string> asked = name_server_.asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::unique(asked.begin(), asked.end()) - asked.begin(), static_cast<std::ptrdiff_t>(names));
}

TEST(WorldLatencyAnswer, WritesTheShortestFormThatReadsBack) {
  EXPECT_EQ(write_latency_json(std::nullopt), "null");
  EXPECT_EQ(write_latency_json(12.0), "12.0");
  EXPECT_EQ(write_latency_json(0.4567), "0.4567");
  EXPECT_EQ(write_latency_json(1900.25), "1900.25");
  EXPECT_EQ(write_latency_json(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace vessmark
