// The prober's lookups as the resolver configuration says, many slow or never-ending lookups at
// once, and answers that a name server should never send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/loopback_listener.hpp"
#include "fixtures/name_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/thread_names.hpp"
#include "probe_answers.hpp"
#include "prober/latency_prober.hpp"

namespace vessmark {
namespace {

using test::LoopbackListener;
using test::probe_once;
using test::ProbeAnswers;

// A limit that no probe here meets while the test waits for it: the cases whose answers must come
// are never raced by a clock, whatever the machine does meanwhile.
constexpr std::chrono::milliseconds test_limit = std::chrono::minutes(10);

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

}  // namespace
}  // namespace vessmark
