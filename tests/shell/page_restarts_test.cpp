/*
 * Checks the restart limiter. PageRestarts::may_restart takes the moment a page ended and answers
 * whether its window may reload it. A table of end times drives one fresh limiter per case from a
 * fixed start. A second test runs two limiters side by side to show that they keep separate
 * counts.
 */
#include "shell/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vessmark {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, AWindowGivesUpOnlyOnThreeEndsWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<PageRestarts::Clock::duration> ends;  // moments of the ends, from the first
    std::vector<bool> restarts;                       // what each end answers
  };
  // The 59 s and 60 s cases together show that an end exactly 60 s before the current one has left
  // the count, so the third end is refused only while the first is less than a minute back.
  const Case cases[] = {
      {"one end", {0s}, {true}},
      {"two quick ends", {0s, 1s}, {true, true}},
      {"three quick ends", {0s, 1s, 2s}, {true, true, false}},
      {"three ends at once", {0s, 0s, 0s}, {true, true, false}},
      {"the third just within the minute", {0s, 30s, 59s}, {true, true, false}},
      {"the first has left the minute", {0s, 30s, 60s}, {true, true, true}},
      {"ends spread over hours", {0s, 50s, 100s, 150s, 200s, 3600s}, {true, true, true, true, true, true}},
      // The window reloads again once the ends that made it give up are over a minute old.
      {"a late end after giving up", {0s, 1s, 2s, 62s}, {true, true, false, true}},
      {"more ends within the minute", {0s, 1s, 2s, 3s}, {true, true, false, false}},
      {"a quick burst after a calm spell", {0s, 100s, 101s, 102s}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRestarts restarts;
    // The start is a fixed time_point rather than the real clock, so every case sees the same
    // moments.
    const auto start = PageRestarts::Clock::time_point(1000h);
    std::vector<bool> answers;
    for (const auto at : c.ends) answers.push_back(restarts.may_restart(start + at));
    EXPECT_EQ(answers, c.restarts);
  }
}

TEST(PageRestarts, EachWindowCountsItsOwnEnds) {
  PageRestarts main;
  PageRestarts game;
  const auto start = PageRestarts::Clock::time_point(1000h);
  EXPECT_TRUE(main.may_restart(start));
  EXPECT_TRUE(game.may_restart(start + 1s));
  EXPECT_TRUE(main.may_restart(start + 2s));
  EXPECT_TRUE(game.may_restart(start + 3s));
  // Each limiter reaches its own third end within the minute here, at 4 s and 5 s, so both refuse
  // even though they were never called back to back.
  EXPECT_FALSE(main.may_restart(start + 4s));
  EXPECT_FALSE(game.may_restart(start + 5s));
}

}  // namespace
}  // namespace vessmark
