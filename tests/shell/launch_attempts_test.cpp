#include "shell/launch_attempts.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

using namespace std::chrono_literals;

// Every attempt but the last is followed by a wait, so that a launcher on its way out has ended and
// let go of the single instance before the next attempt; the line before each wait says how long.
TEST(LaunchAttempts, EachAttemptButTheLastWaitsAMomentAndSaysSo) {
  struct Case {
    int attempt;
    std::chrono::milliseconds wait;
    const char* line;
  };
  const Case cases[] = {
      {1, 1000ms,
       "vessmark shell: the running launcher did not take this launch (Timeout was reached); trying again in 1 s, "
       "attempt 2 of 3"},
      {2, 2000ms,
       "vessmark shell: the running launcher did not take this launch (Timeout was reached); trying again in 2 s, "
       "attempt 3 of 3"},
  };
  static_assert(launch_attempts == 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(launch_retry_wait(c.attempt), c.wait);
    EXPECT_EQ(launch_retry_text("Timeout was reached", c.attempt), c.line);
  }
}

// The last line names the process that holds the single instance and says to close or end it.
TEST(LaunchAttempts, TheLastLineSaysWhatToDo) {
  const std::string failed =
      "error while running the launcher: no running launcher took this launch, and it could not take the single "
      "instance itself in 3 attempts (the last: No such interface). ";
  struct Case {
    std::optional<InstanceHolder> holder;
    std::string line;
  };
  const Case cases[] = {
      {InstanceHolder{4242, "vessmark-launcher"},
       failed + "The launcher that holds the single instance, process 4242 (vessmark-launcher), does not answer: close "
                "its window, or end it (kill 4242), then start the launcher again."},
      {InstanceHolder{17, ""},
       failed + "The launcher that holds the single instance, process 17, does not answer: close its window, or end it "
                "(kill 17), then start the launcher again."},
      {std::nullopt, failed + "No process holds the single instance now: start the launcher again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_not_taken_text("No such interface", c.holder), c.line);
  }
}

}  // namespace
}  // namespace vessmark
