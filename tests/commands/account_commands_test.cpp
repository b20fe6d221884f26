#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "command_fixture.hpp"
#include "commands/verify_account.hpp"
#include "commands/world_latency.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/loopback_listener.hpp"
#include "fixtures/name_server.hpp"
#include "probe_answers.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/thread_names.hpp"

namespace vessmark {
namespace {

using test::FixtureServer;
using test::LoopbackListener;
using test::ProbeAnswers;
using test::probe_once;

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


// With no name servers given, the system's resolver configuration is used, the hosts file first:
// "localhost" resolves without any name server.
TEST(LatencyProberTest, TheSystemConfigurationAnswersLocalhostFromTheHostsFile) {
  LoopbackListener listener;
  LatencyProber prober({.limit = test_limit});
  EXPECT_TRUE(probe_once(prober, "localhost", listener.port()));
}

// A changed resolver configuration (a new network) is read again before the next lookup, as the
// system's resolver does: here its search domain changes.
TEST(LatencyProberTest, AChangedResolverConfigurationIsReadAgain) {
  vessmark::testing::TempDir dir;
  const std::filesystem::path config = dir.path() / "resolv.conf";
  test::write_resolver_config(config, "search one.test\n");
  test::StandInNameServer name_server;
  LatencyProber prober({.name_servers = name_server.address(), .resolver_config = config.string()});
  LoopbackListener listener;
  auto asked_for = [&](const std::string& name) {
    const std::vector<std::string> asked = name_server.asked();
    return std::find(asked.begin(), asked.end(), name) != asked.end();
  };
  EXPECT_EQ(probe_once(prober, "world", listener.port()), std::nullopt);
  EXPECT_TRUE(asked_for("world.one.test"));
  test::write_resolver_config(config, "search two.test\n");
  EXPECT_EQ(probe_once(prober, "world", listener.port()), std::nullopt);
  EXPECT_TRUE(asked_for("world.two.test"));
}

// Hundreds of worlds whose names take a while to resolve are looked up all at once, not one after
// the other, and each reading is its own lookup and connection. The name server holds every answer
// until all the names have reached it: with lookups queued behind each other only the first few
// ever would. Each reading then holds at least the time its own name waited at the name server, and
// no more than the time the test saw pass between starting its probe and its answer; a reading that
// held the other lookups' time would pass that.
TEST(LatencyProberTest, ReadingsOfManySlowLookupsAreEachOnlyItsOwnLookupAndConnection) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t worlds = 500;
  test::StandInNameServer name_server;
  name_server.answer({"127.0.0.1"});
  name_server.hold_answers();
  // Room for every connection in the accept queue: none waits for a second try.
  LoopbackListener listener(2 * worlds);
  // A limit far beyond the test's own waits (and no query sent again within them): on a slow
  // machine no probe gives up before its answer.
  LatencyProber prober({.limit = std::chrono::minutes(10), .name_servers = name_server.address()});

  auto name_of = [](std::size_t i) { return "world" + std::to_string(i) + ".test"; };
  ProbeAnswers answers(worlds);
  // When each probe was started and answered, as the test saw it.
  std::vector<Clock::time_point> started(worlds);
  std::vector<Clock::time_point> ended(worlds);
  std::atomic<std::size_t> answered{0};
  for (std::size_t i = 0; i < worlds; ++i) {
    started[i] = Clock::now();
    prober.probe(name_of(i), listener.port(), [&, i, slot = answers.slot(i)](std::optional<double> reading) {
      ended[i] = Clock::now();
      ++answered;
      slot(reading);
    });
  }
  // Every name is out at once: all reach the name server while none has an answer. (Generous: it
  // only stops a hang.)
  const bool all_out = name_server.wait_asked(worlds, std::chrono::seconds(60));
  const std::size_t out_before_release = name_server.asked().size();
  const std::size_t answered_before_release = answered.load();
  const auto released = Clock::now();
  name_server.release_answers();
  const std::vector<std::optional<double>> readings = answers.all();
  EXPECT_TRUE(all_out) << out_before_release << " of " << worlds << " names reached the name server";
  EXPECT_EQ(answered_before_release, 0u);
  auto milliseconds = [](Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); };
  for (std::size_t i = 0; i < worlds; ++i) {
    ASSERT_TRUE(readings[i]) << name_of(i) << " shown as unreachable";
    const auto asked_at = name_server.first_asked_at(name_of(i));
    ASSERT_TRUE(asked_at) << name_of(i);
    // Its lookup is part of the reading: at least its name's wait at the name server.
    EXPECT_GE(*readings[i], milliseconds(released - *asked_at)) << name_of(i);
    // And nothing but what happened between its start and its answer.
    EXPECT_LE(*readings[i], milliseconds(ended[i] - started[i])) << name_of(i);
  }
  // Every name went to the name server, each once (one query for its IPv4 addresses).
  std::vector<std::string> asked = name_server.asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::unique(asked.begin(), asked.end()) - asked.begin(), static_cast<std::ptrdiff_t>(worlds));
}

// Lookups that never end hold no thread, however many: every name is out at the name server at
// once, the prober has no more threads than before, and each probe ends with null at its deadline.
TEST(LatencyProberTest, LookupsThatNeverEndHoldNoThreadAndEndAtTheirDeadline) {
  test::StandInNameServer name_server;
  name_server.silent(true);
  LoopbackListener listener;
  LatencyProber prober({.limit = std::chrono::milliseconds(1000), .name_servers = name_server.address()});
  const std::size_t threads_before = test::threads_now().size();
  constexpr std::size_t names = 200;
  for (int wave = 0; wave < 2; ++wave) {
    ProbeAnswers answers(names);
    for (std::size_t i = 0; i < names; ++i) {
      prober.probe("w" + std::to_string(wave) + "n" + std::to_string(i) + ".test", listener.port(), answers.slot(i));
    }
    for (const auto& answer : answers.all()) EXPECT_EQ(answer, std::nullopt);
    std::vector<std::string> asked = name_server.asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::unique(asked.begin(), asked.end()) - asked.begin(), static_cast<std::ptrdiff_t>((wave + 1) * names));
    EXPECT_EQ(test::threads_now().size(), threads_before);
  }
}

// Answers from a hostile name server are read by the resolver library, never by our own code: each
// is refused, the probe ends with null, and the prober goes on.
TEST(LatencyProberTest, MalformedAnswersGiveNullAndLeaveTheProberWorking) {
  // The query's id and question, then `rest` as the counts and records that follow.
  auto answer_with = [](std::string counts, std::string records) {
    return [counts, records](const std::string& query) {
      std::string reply = query.substr(0, 2) + std::string("\x81\x80", 2) + counts;
      const std::size_t question_end = query.size() >= 12 ? query.find('\0', 12) : std::string::npos;
      if (question_end != std::string::npos) reply += query.substr(12, question_end + 5 - 12);
      return reply + records;
    };
  };
  const std::string one_answer("\x00\x01\x00\x01\x00\x00\x00\x00", 8);
  const std::string a_record_head("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c", 10);
  struct Case {
    const char* what;
    test::StandInNameServer::RawReply reply;
  };
  const std::vector<Case> cases = {
      {"an empty datagram", [](const std::string&) { return std::string(); }},
      {"a header cut short", [](const std::string& query) { return query.substr(0, 6); }},
      {"an answer counted but missing", answer_with(one_answer, "")},
      {"an address longer than the datagram",
       answer_with(one_answer, a_record_head + std::string("\x01\x00\x7f\x00\x00\x01", 6))},
      {"an address of 16 bytes in an A record",
       answer_with(one_answer, a_record_head + std::string("\x00\x10", 2) + std::string(16, '\x7f'))},
      {"a name that points at itself",
       [&answer_with, &one_answer](const std::string& query) {
         std::string reply = answer_with(one_answer, "")(query);
         const std::size_t at = reply.size();
         reply += static_cast<char>(0xc0 | (at >> 8));
         reply += static_cast<char>(at & 0xff);
         return reply + std::string("\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 14);
       }},
      {"a reply for another id",
       [](const std::string& query) {
         std::string reply = query;
         reply[0] = static_cast<char>(reply[0] ^ 0x5a);
         reply[2] = static_cast<char>(reply[2] | 0x80);
         return reply;
       }},
      // A refusal of EDNS (FORMERR) is rewritten before the library reads it: these must neither be
      // read past their end nor make the library turn EDNS off (see the large answer below).
      {"a FORMERR cut inside its question",
       [](const std::string& query) {
         return query.substr(0, 2) + std::string("\x81\x81\x00\x01\x00\x00\x00\x00\x00\x00", 10) + query.substr(12, 3);
       }},
      {"a FORMERR whose question's name points further on",
       [](const std::string& query) {
         const std::size_t name_end = query.size() >= 12 ? query.find('\0', 12) : std::string::npos;
         if (name_end == std::string::npos || name_end + 5 > query.size()) return std::string();
         return query.substr(0, 2) + std::string("\x81\x81\x00\x01\x00\x00\x00\x00\x00\x00", 10) +
                std::string("\xc0\x12", 2) + query.substr(name_end + 1, 4) + query.substr(12, name_end + 1 - 12);
       }},
  };
  LoopbackListener listener;
  test::StandInNameServer name_server;
  // Each hostile reply is followed by a well-formed answer with no address: a lookup the reply does
  // not end ends with that, so no case waits for a deadline, and the last lookup, which must be
  // read, has a limit no loaded machine reaches.
  name_server.follow_raw_replies(true);
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  int n = 0;
  for (const Case& hostile : cases) {
    name_server.reply_raw(hostile.reply);
    EXPECT_EQ(probe_once(prober, "hostile" + std::to_string(n++) + ".test", listener.port()), std::nullopt)
        << hostile.what;
  }
  // The same prober still times a world whose name resolves, and still offers large answers (EDNS):
  // 200 records, about 3,230 bytes, are read whole.
  name_server.reply_raw(nullptr);
  name_server.follow_raw_replies(false);
  name_server.answer(std::vector<std::string>(200, "127.0.0.1"));
  EXPECT_TRUE(probe_once(prober, "fine.test", listener.port()));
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
