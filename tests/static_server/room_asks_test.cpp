// The server's count of asks to make room, event by event, with the connections' records beside it:
// how many asks are still on their way (each stands for room a newcomer waits for), how many more
// connections the server asks for one newcomer, and which connection the cap would choose next.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "static_server/connection_rules.hpp"
#include "static_server/connection_state.hpp"
#include "static_server/room_asks.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

ServerTime at(ms offset) { return ServerTime(std::chrono::hours(1)) + offset; }

const ConnectionLimits limits{30'000ms, 5'000ms, 2'000ms};
const CapRules rules{1'000ms};

enum class Event {
  ask,            // the cap asks it to close
  decline,        // its loop finds that it stays (a request of it arrived)
  take_bytes,     // it takes bytes of a request
  turn_idle,      // its answer went out and it waits for the next request
  answer,         // its answer goes out
  lag,            // its answer went slower than the least pace over a whole interval
  end,            // it goes
};

struct Step {
  Event event;
  std::size_t connection;  // 0 or 1
};

// Two connections, both answered once and idle since the start unless a step changes them.
struct Server {
  RoomAsks asks;
  std::array<ConnectionState, 2> connections{ConnectionState(at(0ms), limits), ConnectionState(at(0ms), limits)};
  std::array<bool, 2> open{true, true};

  Server() {
    for (auto& connection : connections) connection.turned_idle(at(0ms));
  }

  void apply(const Step& step, ms now) {
    ConnectionState& connection = connections[step.connection];
    switch (step.event) {
      case Event::ask:
        asks.ask(connection);
        break;
      case Event::decline:
        asks.declined(connection);
        break;
      case Event::take_bytes:
        connection.head_begun(at(now));
        (void)connection.unmark();
        break;
      case Event::turn_idle:
        connection.turned_idle(at(now));
        break;
      case Event::answer:
        connection.answering(at(now), 0);
        break;
      case Event::lag:
        connection.set_lagging(true);
        (void)connection.unmark();
        break;
      case Event::end:
        asks.ended(connection);
        open[step.connection] = false;
        break;
    }
  }

  // The places of the open connections the cap would ask for `wanted` newcomers now, in order.
  std::vector<std::size_t> chosen(std::size_t wanted, ms now) const {
    std::vector<ConnectionFacts> facts;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (!open[i]) continue;
      facts.push_back(connections[i].facts());
      places.push_back(i);
    }
    std::vector<std::size_t> result;
    for (const std::size_t victim : choose_room(facts, wanted, at(now), rules).victims) result.push_back(places[victim]);
    std::sort(result.begin(), result.end());
    return result;
  }
};

TEST(RoomAsks, EachAskIsAnsweredOnceByADeclineOrByTheConnectionsEnd) {
  const struct {
    const char* name;
    std::vector<Step> life;
    std::size_t on_the_way;           // asks not answered yet
    std::size_t to_ask;               // connections the server asks now for two newcomers
    std::vector<std::size_t> chosen;  // whom the cap would ask for them
  } cases[] = {
      {"nobody asked: both idle", {}, 0, 2, {0, 1}},
      {"asked and not yet decided: not asked again, the other is", {{Event::ask, 0}}, 1, 1, {1}},
      {"asked, then it ends: its end answered the ask", {{Event::ask, 0}, {Event::end, 0}}, 0, 2, {1}},
      {"asked, declined: answered, and not asked again before it changes",
       {{Event::ask, 0}, {Event::decline, 0}}, 0, 2, {1}},
      {"asked, declined, then it ends: the end answers nothing more",
       {{Event::ask, 0}, {Event::decline, 0}, {Event::end, 0}}, 0, 2, {1}},
      {"asked, declined, took bytes, answered, idle again: it may be asked again",
       {{Event::ask, 0}, {Event::decline, 0}, {Event::take_bytes, 0}, {Event::answer, 0}, {Event::turn_idle, 0}},
       0, 2, {0, 1}},
      {"asked while its answer lagged, declined once it went at pace again, then idle: it may be asked again",
       {{Event::answer, 0}, {Event::lag, 0}, {Event::ask, 0}, {Event::decline, 0}, {Event::turn_idle, 0}}, 0, 2,
       {0, 1}},
      {"asked while its answer lagged, declined, then found lagging again: it may be asked again",
       {{Event::answer, 0}, {Event::lag, 0}, {Event::ask, 0}, {Event::decline, 0}, {Event::lag, 0}}, 0, 2, {0, 1}},
      {"asked, took bytes, asked again, then it ends: its end answers both",
       {{Event::ask, 0}, {Event::take_bytes, 0}, {Event::turn_idle, 0}, {Event::ask, 0}, {Event::end, 0}}, 0, 2, {1}},
      {"asked, took bytes, asked again, one declined, then it ends: its end answers the other",
       {{Event::ask, 0}, {Event::take_bytes, 0}, {Event::turn_idle, 0}, {Event::ask, 0}, {Event::decline, 0},
        {Event::end, 0}},
       0, 2, {1}},
      {"asked twice, both declined: nothing on the way, and not asked again before it changes",
       {{Event::ask, 0}, {Event::take_bytes, 0}, {Event::turn_idle, 0}, {Event::ask, 0}, {Event::decline, 0},
        {Event::decline, 0}},
       0, 2, {1}},
      {"both asked, one declined: one ask on the way", {{Event::ask, 0}, {Event::ask, 1}, {Event::decline, 1}}, 1, 1,
       {}},
      {"both asked, both ended: nothing on the way",
       {{Event::ask, 0}, {Event::ask, 1}, {Event::end, 1}, {Event::end, 0}}, 0, 2, {}},
  };
  for (const auto& c : cases) {
    Server server;
    ms now = 100ms;
    for (const Step& step : c.life) server.apply(step, now += 100ms);
    EXPECT_EQ(server.asks.on_the_way(), c.on_the_way) << c.name;
    EXPECT_EQ(server.asks.still_to_ask(2), c.to_ask) << c.name;
    EXPECT_EQ(server.chosen(2, now + 100ms), c.chosen) << c.name;
  }
}

// Every end counts, asked or not, so that the accepting loop that decided to wait for room while a
// connection ended does not wait for it again.
TEST(RoomAsks, EveryEndIsCounted) {
  Server server;
  server.apply({Event::ask, 0}, 100ms);
  server.apply({Event::end, 0}, 200ms);
  server.apply({Event::end, 1}, 300ms);
  EXPECT_EQ(server.asks.ends(), 2u);
  EXPECT_EQ(server.asks.on_the_way(), 0u);
}

}  // namespace
}  // namespace vessmark::test
