// The local server's decisions about its connections, as tables: when a limit fires, which
// connection makes room at the cap, what a pause waits for and does, whether an answer closes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "static_server/connection_rules.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionPhase;

// Moments as offsets from an arbitrary start.
ServerTime at(std::chrono::milliseconds offset) { return ServerTime(std::chrono::hours(1)) + offset; }

// Builds facts from an offset: `since` goes through at(), so 0ms means the tests' arbitrary start,
// and any field not set here keeps its ConnectionFacts default.
ConnectionFacts facts(Phase phase, std::chrono::milliseconds since, bool marked = false, bool lagging = false) {
  ConnectionFacts made;
  made.phase = phase;
  made.since = at(since);
  made.marked = marked;
  made.lagging = lagging;
  return made;
}

// The deadline is strict: with a deadline of 1000ms, a moment of 1000ms is not overdue and 1001ms
// is, while a connection the loop does not own is never overdue, even 4000ms past it.
TEST(ConnectionRules, ALimitFiresOnlyPastItsDeadlineWhileTheLoopOwnsTheConnection) {
  const struct {
    const char* name;
    bool loop_owned;
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds now;
    bool overdue;
  } cases[] = {
      {"before the deadline", true, 1000ms, 999ms, false},
      {"at the deadline", true, 1000ms, 1000ms, false},
      {"past the deadline", true, 1000ms, 1001ms, true},
      {"past it, but a worker holds the request", false, 1000ms, 5000ms, false},
  };
  // Only loop_owned and deadline are set, so each verdict rests on those two and the moment passed
  // in.
  for (const auto& c : cases) {
    ConnectionFacts one;
    one.loop_owned = c.loop_owned;
    one.deadline = at(c.deadline);
    EXPECT_EQ(overdue(one, at(c.now)), c.overdue) << c.name;
  }
}

// The pace is at least 4096 bytes in each 2000ms. Before a whole interval has passed the verdict
// is too_soon whatever has come, and after it 4096 bytes keeps the pace while 4095 is too slow.
TEST(ConnectionRules, APaceIsJudgedOverWholeIntervals) {
  const LeastPace pace{2000ms, 4096};
  const struct {
    const char* name;
    std::chrono::milliseconds now;
    std::uint64_t done;  // since the mark, which had 10,000
    PaceVerdict verdict;
  } cases[] = {
      {"nothing yet, within the interval", 1999ms, 0, PaceVerdict::too_soon},
      {"the interval over, enough came", 2000ms, 4096, PaceVerdict::kept},
      {"the interval over, too little came", 2000ms, 4095, PaceVerdict::too_slow},
      {"long past, nothing came", 60000ms, 0, PaceVerdict::too_slow},
  };
  // The mark already counts 10,000 bytes, and the current count is 10,000 plus `done`, so the
  // verdict can depend only on what came since the mark and not on the total.
  for (const auto& c : cases) {
    EXPECT_EQ(judge_pace(PaceMark{at(0ms), 10'000}, 10'000 + c.done, at(c.now), pace), c.verdict) << c.name;
  }
}

// With a grace of 1000ms at 10,000ms, a head that began at 9000ms is past its grace and goes,
// while one that began at 9001ms stays and the next look is at 10,001ms. Unlike a limit's
// deadline, reaching the end of the grace is enough.
TEST(ConnectionRules, TheCapClosesTheIdleFirstThenWhatLagsPastItsGraceThenASlowAnswer) {
  const CapRules rules{1000ms};
  const std::chrono::milliseconds now = 10'000ms;
  const auto idle = [](std::chrono::milliseconds since) { return facts(Phase::idle, since); };
  const auto fresh = [](std::chrono::milliseconds since) { return facts(Phase::fresh, since); };
  const auto slow = [](std::chrono::milliseconds since) { return facts(Phase::answering, since, false, true); };
  // In the row with one fresh connection at 9800ms and three slow answers for three newcomers, the
  // fresh one may yet make room for one newcomer. Slow answers are cut for the other two only,
  // oldest first (indices 0 and 2), and the next look comes when the fresh one's grace ends at
  // 10,800ms.
  const struct {
    const char* name;
    std::vector<ConnectionFacts> open;
    std::size_t wanted;  // newcomers waiting beyond those that room is being made for
    std::vector<std::size_t> victims;
    // The moment a connection kept only by its grace has that grace end, or none when nothing
    // waits on a grace.
    std::optional<std::chrono::milliseconds> look_again_at;
  } cases[] = {
      {"the connection idle longest after an answer", {idle(5000ms), idle(3000ms), fresh(0ms)}, 1, {1}, {}},
      {"an idle one goes before one that has sent nothing, however old", {fresh(0ms), idle(9999ms)}, 1, {1}, {}},
      {"one asked already is not asked again", {facts(Phase::idle, 3000ms, true), idle(5000ms)}, 1, {1}, {}},
      {"one that has sent nothing, past its grace", {facts(Phase::working, 0ms), fresh(8000ms)}, 1, {1}, {}},
      {"one that has sent nothing, within its grace: look again when it ends", {fresh(9500ms)}, 1, {}, 10'500ms},
      {"a head past its grace", {facts(Phase::reading_head, 9000ms)}, 1, {0}, {}},
      {"a head within its grace", {facts(Phase::reading_head, 9001ms)}, 1, {}, 10'001ms},
      {"the one of them that began first", {facts(Phase::reading_head, 8500ms), fresh(7000ms)}, 1, {1}, {}},
      {"a slow answer, when nothing else can make room",
       {facts(Phase::working, 0ms), facts(Phase::answering, 1000ms), slow(2000ms)}, 1, {2}, {}},
      {"a slow answer waits while a head may yet make room", {slow(0ms), fresh(9800ms)}, 1, {}, 10'800ms},
      {"never a request being read or worked on, nor an answer at pace",
       {facts(Phase::reading_body, 0ms), facts(Phase::working, 0ms), facts(Phase::answering, 0ms),
        facts(Phase::closing, 0ms)},
       1, {}, {}},
      // Several newcomers wait: as many make room at once, in the same order.
      {"one for each newcomer, the idle longest first, then what lags past its grace",
       {fresh(8000ms), idle(6000ms), slow(0ms), idle(4000ms), fresh(7000ms)}, 3, {3, 1, 4}, {}},
      {"slow answers for the newcomers that nothing else makes room for, the oldest first",
       {slow(3000ms), idle(5000ms), slow(1000ms), slow(2000ms)}, 3, {1, 2, 3}, {}},
      {"a head within its grace keeps an answer for one newcomer only",
       {slow(1000ms), fresh(9800ms), slow(2000ms), slow(3000ms)}, 3, {0, 2}, 10'800ms},
      {"heads within their grace for every newcomer: no answer is cut",
       {slow(1000ms), fresh(9800ms), facts(Phase::reading_head, 9500ms)}, 2, {}, 10'500ms},
      {"fewer connections than newcomers: all that may go", {idle(1000ms), slow(0ms), facts(Phase::working, 0ms)},
       5, {0, 1}, {}},
  };
  // Victims are indices into `open` and are compared in order, so the order of choice matters as
  // well as the set.
  for (const auto& c : cases) {
    const RoomChoice choice = choose_room(c.open, c.wanted, at(now), rules);
    EXPECT_EQ(choice.victims, c.victims) << c.name;
    // An expected offset goes through at() like every other moment, and a row without one must get
    // no next look at all.
    EXPECT_EQ(choice.look_again_at, c.look_again_at ? std::optional(at(*c.look_again_at)) : std::nullopt) << c.name;
  }
}

// A connection chosen earlier still goes only if nothing of its request has arrived. Bytes waiting
// in its socket, or a head already complete in the parser, keep it, as does an answer no longer
// found slow. A body being read is kept in every case.
TEST(ConnectionRules, AChosenConnectionMakesRoomOnlyWhileNoRequestOfItHasArrived) {
  const struct {
    const char* name;
    ConnectionFacts one;
    bool head_complete;
    bool bytes_waiting;
    bool makes_room;
  } cases[] = {
      {"idle, nothing sent", facts(Phase::idle, 0ms), false, false, true},
      {"idle, its next request in the socket", facts(Phase::idle, 0ms), false, true, false},
      {"fresh, nothing sent", facts(Phase::fresh, 0ms), false, false, true},
      {"fresh, its request in the socket", facts(Phase::fresh, 0ms), false, true, false},
      {"a head that lags", facts(Phase::reading_head, 0ms), false, false, true},
      {"a head complete in the parser", facts(Phase::reading_head, 0ms), true, false, false},
      {"a head whose rest waits in the socket", facts(Phase::reading_head, 0ms), false, true, false},
      {"an answer found slow", facts(Phase::answering, 0ms, false, true), false, false, true},
      {"an answer that picked up its pace", facts(Phase::answering, 0ms), false, false, false},
      {"a body", facts(Phase::reading_body, 0ms), true, false, false},
  };
  // The two flags stand for what the socket and parser hold when the choice is carried out. They
  // are not part of the facts.
  for (const auto& c : cases) {
    EXPECT_EQ(still_makes_room(c.one, c.head_complete, c.bytes_waiting), c.makes_room) << c.name;
  }
}

// The grace is 1000ms and the settle limit 10,000ms, so a pause that began at 20,000ms cuts at
// 30,000ms. A fresh connection since 19,500ms is left at 20,000ms and closed at 20,500ms, when its
// grace runs out.
TEST(ConnectionRules, APauseWaitsOnlyForWhatIsNotYetResolvedToAnAnswer) {
  const PauseRules rules{1000ms, 10'000ms};
  const std::chrono::milliseconds began = 20'000ms;
  const struct {
    const char* name;
    ConnectionFacts one;
    bool bytes_waiting;
    std::chrono::milliseconds now;
    bool waits;
    PauseAction action;
  } cases[] = {
      {"idle after an answer: closed at once", facts(Phase::idle, 0ms), false, 20'000ms, true, PauseAction::close},
      {"idle, its next request arriving: answered", facts(Phase::idle, 0ms), true, 20'000ms, true,
       PauseAction::leave},
      {"silent, just accepted: its grace", facts(Phase::fresh, 19'500ms), false, 20'000ms, true, PauseAction::leave},
      {"silent for the grace: closed", facts(Phase::fresh, 19'500ms), false, 20'500ms, true, PauseAction::close},
      {"silent long before the pause: closed at once", facts(Phase::fresh, 0ms), false, 20'000ms, true,
       PauseAction::close},
      {"fresh, its request arriving: answered", facts(Phase::fresh, 0ms), true, 20'000ms, true, PauseAction::leave},
      {"a head arriving", facts(Phase::reading_head, 0ms), false, 25'000ms, true, PauseAction::leave},
      {"a body arriving", facts(Phase::reading_body, 0ms), false, 25'000ms, true, PauseAction::leave},
      {"a worker holds the request", facts(Phase::working, 0ms), false, 25'000ms, true, PauseAction::leave},
      {"a head still arriving at the settle limit: cut", facts(Phase::reading_head, 0ms), true, 30'000ms, true,
       PauseAction::cut},
      {"a worker still on it at the limit: cut", facts(Phase::working, 0ms), false, 30'000ms, true, PauseAction::cut},
      {"an answer going out: goes on", facts(Phase::answering, 0ms), false, 20'000ms, false, PauseAction::leave},
      {"an answer going out past the limit: goes on", facts(Phase::answering, 0ms, false, true), false, 90'000ms,
       false, PauseAction::leave},
      {"closing", facts(Phase::closing, 0ms), false, 20'000ms, false, PauseAction::leave},
  };
  // A connection the pause does not wait for, an answer going out or one closing, still gets
  // leave, even a lagging answer at 90,000ms, long past the limit.
  for (const auto& c : cases) {
    EXPECT_EQ(pause_waits_for(c.one), c.waits) << c.name;
    EXPECT_EQ(pause_action(c.one, c.bytes_waiting, at(c.now), at(began), rules), c.action) << c.name;
  }
}

// With nothing open, the next look falls at the settle limit, 10,000ms. Otherwise it falls at the
// earliest end of a silent connection's grace. Here the fresh one at 300ms gives 300 + 1000 =
// 1300ms, and the body being read sets no time of its own.
TEST(ConnectionRules, APauseLooksAgainWhenASilentConnectionsGraceEndsOrAtItsLimit) {
  const PauseRules rules{1000ms, 10'000ms};
  EXPECT_EQ(next_pause_look({}, at(0ms), rules), at(10'000ms));
  const std::vector<ConnectionFacts> open{facts(Phase::reading_body, 0ms), facts(Phase::fresh, 500ms),
                                          facts(Phase::fresh, 300ms)};
  EXPECT_EQ(next_pause_look(open, at(0ms), rules), at(1300ms));
}

// Only the first row keeps its connection: no close asked, keep-alive and not paused. Each other
// row changes one of these three and the answer closes.
TEST(ConnectionRules, AnAnswerClosesItsConnectionWhenAskedOrWhileTheServerIsPaused) {
  const struct {
    bool close_after, keep_alive, paused, closes;
  } cases[] = {
      {false, true, false, false},
      {true, true, false, true},   // its body was left unread, or it asked
      {false, false, false, true},  // the client keeps no connection
      {false, true, true, true},   // paused: the last answer says so
  };
  // The rows have no names, so the three flags are streamed as digits, such as 110, to tell which
  // row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(answer_closes(c.close_after, c.keep_alive, c.paused), c.closes)
        << c.close_after << c.keep_alive << c.paused;
  }
}

}  // namespace
}  // namespace vessmark::test
