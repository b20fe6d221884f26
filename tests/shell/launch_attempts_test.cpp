#include "shell/launch_attempts.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.hpp"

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

// The attempts as the launch makes them: each failed one but the last is followed by its line and
// then its wait, the next attempt only after that; one that is taken ends them, and with none taken
// the last line names the holder. Every attempt waits at most the answer limit for its answer.
TEST(LaunchAttempts, WaitBetweenAttemptsAndStopAtTheFirstTaken) {
  struct Case {
    const char* what;
    int taken_at;  // 0: none is taken
    std::vector<std::string> steps;
    int status;
  };
  const Case cases[] = {
      {"taken at once", 1, {"attempt 1 within 2000 ms"}, 7},
      {"taken at the second", 2,
       {"attempt 1 within 2000 ms", "said: trying again in 1 s, attempt 2 of 3", "wait 1000 ms",
        "attempt 2 within 2000 ms"},
       7},
      {"never taken", 0,
       {"attempt 1 within 2000 ms", "said: trying again in 1 s, attempt 2 of 3", "wait 1000 ms",
        "attempt 2 within 2000 ms", "said: trying again in 2 s, attempt 3 of 3", "wait 2000 ms",
        "attempt 3 within 2000 ms", "holder asked", "said: error while running the launcher"},
       launch_not_taken_exit_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> steps;
    std::ostringstream out;
    // What the launch wrote since the last step, as one step per line, shortened to its point.
    const auto said = [&] {
      std::istringstream lines(out.str());
      for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("trying again");
        steps.push_back("said: " + (at != std::string::npos ? line.substr(at) : line.substr(0, line.find(':'))));
      }
      out.str("");
    };
    LaunchAttemptSteps fake;
    fake.attempt = [&](int attempt, std::chrono::milliseconds limit) {
      said();
      steps.push_back("attempt " + std::to_string(attempt) + " within " + std::to_string(limit.count()) + " ms");
      LaunchAttempt made;
      made.taken = attempt == c.taken_at;
      made.status = made.taken ? 7 : 0;
      made.failure = "no answer within 2 s";
      return made;
    };
    fake.holder = [&] {
      steps.push_back("holder asked");
      return std::optional<InstanceHolder>(InstanceHolder{4242, "vessmark-launcher"});
    };
    fake.wait = [&](std::chrono::milliseconds wait) {
      said();
      steps.push_back("wait " + std::to_string(wait.count()) + " ms");
    };
    EXPECT_EQ(make_launch_attempts(fake, out), c.status);
    said();
    EXPECT_EQ(steps, c.steps);
  }
}

// Three attempts, each waiting out its answer limit, and the two waits between them: the advice
// comes within about 10 s however the running launcher fails to answer.
TEST(LaunchAttempts, TheAdviceComesWithinTenSeconds) {
  auto longest = launch_answer_limit * launch_attempts;
  for (int attempt = 1; attempt < launch_attempts; ++attempt) longest += launch_retry_wait(attempt);
  EXPECT_LE(longest, std::chrono::seconds(10));
  EXPECT_EQ(launch_no_answer_text(launch_answer_limit), "no answer within 2 s");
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
