// A connection's life as its record tells it, event by event, with the moments given: its phase,
// since when, and when its time is up; and what the rules then decide from it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "static_server/connection_rules.hpp"
#include "static_server/connection_state.hpp"
#include "static_server/room_asks.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionPhase;
using ms = std::chrono::milliseconds;

ServerTime at(ms offset) { return ServerTime(std::chrono::hours(1)) + offset; }

const ConnectionLimits limits{30'000ms, 5'000ms, 2'000ms};

struct Step {
  ms when;
  std::function<void(ConnectionState&, ServerTime)> event;
};

Step accepted_then(ms when, void (ConnectionState::*event)(ServerTime)) {
  return {when, [event](ConnectionState& state, ServerTime now) { (state.*event)(now); }};
}

TEST(ConnectionState, EachEventSetsThePhaseItsStartAndItsDeadline) {
  const struct {
    const char* name;
    std::vector<Step> life;  // after the accept at 0
    Phase phase;
    ms since;
    ms deadline;
    bool loop_owned;
  } cases[] = {
      {"accepted: it has the time of an idle connection", {}, Phase::fresh, 0ms, 30'000ms, true},
      {"a head begun: the head's time from its first byte",
       {accepted_then(2'000ms, &ConnectionState::head_begun)}, Phase::reading_head, 2'000ms, 7'000ms, true},
      {"a head complete: the request's time from the head's first byte",
       {accepted_then(2'000ms, &ConnectionState::head_begun), accepted_then(4'000ms, &ConnectionState::head_done)},
       Phase::reading_body, 4'000ms, 32'000ms, true},
      // A request on a connection kept open 27 s has its whole time, not what is left of the idle one.
      {"a request after 27 s idle has its whole time",
       {accepted_then(1'000ms, &ConnectionState::turned_idle), accepted_then(28'000ms, &ConnectionState::head_begun),
        accepted_then(28'100ms, &ConnectionState::head_done)},
       Phase::reading_body, 28'100ms, 58'000ms, true},
      {"idle after an answer: the idle time from then",
       {accepted_then(1'000ms, &ConnectionState::turned_idle)}, Phase::idle, 1'000ms, 31'000ms, true},
      {"queued: no time of the loop counts",
       {accepted_then(1'000ms, &ConnectionState::head_begun), accepted_then(1'000ms, &ConnectionState::head_done),
        {1'000ms, [](ConnectionState& state, ServerTime) { state.queued(); }}},
       Phase::working, 1'000ms, 31'000ms, false},
      {"answering: a reader may pause for the request's time",
       {{3'000ms, [](ConnectionState& state, ServerTime now) { state.answering(now, 100); }}}, Phase::answering,
       3'000ms, 33'000ms, true},
      {"an answer that moved: its time starts again",
       {{3'000ms, [](ConnectionState& state, ServerTime now) { state.answering(now, 100); }},
        accepted_then(20'000ms, &ConnectionState::answer_moved)},
       Phase::answering, 3'000ms, 50'000ms, true},
      {"closing: the closing time",
       {{3'000ms, [](ConnectionState& state, ServerTime now) { state.answering(now, 100); }},
        accepted_then(4'000ms, &ConnectionState::closing)},
       Phase::closing, 4'000ms, 6'000ms, true},
  };
  for (const auto& c : cases) {
    ConnectionState state(at(0ms), limits);
    for (const auto& step : c.life) step.event(state, at(step.when));
    const ConnectionFacts facts = state.facts();
    EXPECT_EQ(facts.phase, c.phase) << c.name;
    EXPECT_EQ(facts.since, at(c.since)) << c.name;
    EXPECT_EQ(facts.deadline, at(c.deadline)) << c.name;
    EXPECT_EQ(facts.loop_owned, c.loop_owned) << c.name;
  }
}

// A body's pace is measured from the moment the server turns to it, not from the head, whose time
// is a limit of its own: a slow head followed by a body that starts at once is no slow body.
TEST(ConnectionState, ABodysPaceCountsFromTheBodysStart) {
  const LeastPace pace{2'000ms, 4096};
  const struct {
    const char* name;
    ms head_begun, head_done, body_begun;
    ms judged;
    std::uint64_t taken;  // of the body, by `judged`
    PaceVerdict verdict;
  } cases[] = {
      {"a body just begun after a slow head", 0ms, 4'000ms, 4'000ms, 4'100ms, 0, PaceVerdict::too_soon},
      {"a body begun after an invitation", 0ms, 100ms, 3'000ms, 4'900ms, 0, PaceVerdict::too_soon},
      {"a whole interval of the body without enough", 0ms, 4'000ms, 4'000ms, 6'000ms, 4095, PaceVerdict::too_slow},
      {"a whole interval of the body with enough", 0ms, 4'000ms, 4'000ms, 6'000ms, 4096, PaceVerdict::kept},
  };
  for (const auto& c : cases) {
    ConnectionState state(at(0ms), limits);
    state.head_begun(at(c.head_begun));
    state.head_done(at(c.head_done));
    state.body_begun(at(c.body_begun), 0);
    EXPECT_EQ(judge_pace(state.pace(), c.taken, at(c.judged), pace), c.verdict) << c.name;
  }
}

// A connection that has sent nothing is not idle: at the cap it waits out the grace a lagging head
// has, counted from its accept, while one idle after an answer makes room at once.
TEST(ConnectionState, AFreshConnectionHasTheGraceOfALaggingHeadAtTheCap) {
  const CapRules rules{1'000ms};
  const struct {
    const char* name;
    bool answered_before;
    ms now;
    std::vector<std::size_t> victims;
  } cases[] = {
      {"accepted a moment ago, nothing sent", false, 10ms, {}},
      {"accepted past the grace, nothing sent", false, 1'000ms, {0}},
      {"idle a moment after an answer", true, 10ms, {0}},
  };
  for (const auto& c : cases) {
    ConnectionState state(at(0ms), limits);
    if (c.answered_before) state.turned_idle(at(0ms));
    const ConnectionFacts facts[] = {state.facts()};
    EXPECT_EQ(choose_room(facts, 1, at(c.now), rules).victims, c.victims) << c.name;
  }
}

// An answer's pace is noted for the cap: after a whole interval slower than the least pace it may
// make room; an answer that picks up again, or a new phase, is no longer lagging; being asked to
// make room is forgotten when the connection changes.
TEST(ConnectionState, AnAnswersLagAndAMarkLastUntilTheConnectionChanges) {
  RoomAsks asks;
  ConnectionState state(at(0ms), limits);
  asks.ask(state);
  EXPECT_TRUE(state.facts().marked);
  state.answering(at(0ms), 65536);
  EXPECT_FALSE(state.facts().marked);
  state.set_lagging(true);
  EXPECT_TRUE(state.facts().lagging);
  asks.ask(state);
  state.turned_idle(at(5'000ms));
  EXPECT_FALSE(state.facts().lagging);
  EXPECT_FALSE(state.facts().marked);
  asks.ask(state);
  EXPECT_TRUE(state.unmark());
  EXPECT_FALSE(state.unmark());
}

}  // namespace
}  // namespace vessmark::test
