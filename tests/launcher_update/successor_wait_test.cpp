// How an install waits for the launcher it started, against a launcher whose answers the test
// sets: its report, its end and the processor time the system tells of it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "launcher_update/successor.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;

// Says it is up after `up_after` waits (never when none), ends after `end_after` waits (never when
// none); its processor time is `time` (nothing: the system cannot tell). Each wait lasts its whole
// limit, as a launcher that says nothing meanwhile.
class ScriptedLauncher final : public ReportingProgram {
 public:
  std::optional<int> up_after;
  std::optional<int> end_after;
  std::optional<long long> time;
  int waits = 0;
  bool ended_by_install = false;
  bool left_running = false;

  bool reported_up() override { return up_after && waits >= *up_after; }
  std::optional<std::string> ended() override {
    if (end_after && waits >= *end_after) return "exit code 3";
    return std::nullopt;
  }
  std::optional<long long> processor_time() override { return time; }
  bool wait(std::chrono::milliseconds limit) override {
    std::this_thread::sleep_for(limit);
    ++waits;
    return true;
  }
  void end() override { ended_by_install = true; }
  void leave_running() override { left_running = true; }
};

TEST(SuccessorWait, ALauncherIsEndedOnlyForWhatItIsKnownToDo) {
  struct Case {
    std::string what;
    std::optional<int> up_after;
    std::optional<int> end_after;
    std::optional<long long> time;
    std::chrono::milliseconds total_limit;
    std::string error;  // empty: it is up
    bool ended_by_install;
  };
  const Case cases[] = {
      // Where the system cannot tell its processor time, nothing says that it did no work.
      {"processor time unknown, up after a while", 5, std::nullopt, std::nullopt, 10min, "", false},
      {"processor time unknown, never up", std::nullopt, std::nullopt, std::nullopt, 30ms,
       "the new launcher did not come up within 30 ms", true},
      {"no processor time used", std::nullopt, std::nullopt, 7, 10min,
       "the new launcher did not come up: it did no work for 1 ms", true},
      {"ended first", std::nullopt, 2, std::nullopt, 10min, "the new launcher ended before it came up (exit code 3)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLauncher launcher;
    launcher.up_after = c.up_after;
    launcher.end_after = c.end_after;
    launcher.time = c.time;
    const Status waited = await_successor(launcher, 1ms, c.total_limit);
    if (c.error.empty()) {
      EXPECT_TRUE(waited) << waited.error();
    } else {
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error(), c.error);
    }
    EXPECT_EQ(launcher.ended_by_install, c.ended_by_install);
    EXPECT_EQ(launcher.left_running, c.error.empty());
  }
}

}  // namespace
}  // namespace vessmark::test
