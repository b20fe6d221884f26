#pragma once
// A launch that finds a running launcher hands its command line over. When that launcher does not
// take it, the launch tries again: a launcher that is ending lets go of the single instance as its
// process ends, a moment later, and the launch then takes it itself. A launcher that holds on to it
// without answering (it hangs, or is stopped) cannot be waited out: each attempt waits only so long
// for its answer, and after the last attempt the launch says which process that is and what the
// player can do about it.
//
// Here are the attempts, the waits between them and the texts; the backend makes each attempt.
// Any thread.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vessmark {

inline constexpr int launch_attempts = 3;

// How long one attempt waits for the running launcher's answer. A launcher that is ending answers
// at once (the bus tells its callers when it has gone); one that keeps the single instance without
// answering would otherwise hold each attempt for the bus's default of 25 s, and the player would
// wait well over a minute for the advice. With the waits between attempts the advice comes within
// 10 s.
inline constexpr std::chrono::milliseconds launch_answer_limit{2000};

// How long a launch waits after its failed attempt `attempt` (1 for the first) before the next.
std::chrono::milliseconds launch_retry_wait(int attempt);

// What one attempt came to.
struct LaunchAttempt {
  bool taken = false;   // this launch ran as the running instance, or the running launcher took it
  int status = 0;       // the launch's exit code, when taken
  std::string failure;  // what went wrong, when not taken
};

// The process that holds the single instance: its id and its program's name (empty when unknown).
struct InstanceHolder {
  pid_t pid = 0;
  std::string program;
};

struct LaunchAttemptSteps {
  // Makes attempt `attempt` (1 for the first), waiting at most `answer_limit` for an answer.
  std::function<LaunchAttempt(int attempt, std::chrono::milliseconds answer_limit)> attempt;
  // Called once, after the last attempt failed: who holds the single instance.
  std::function<std::optional<InstanceHolder>()> holder;
  // Waits between two attempts; empty: sleeps that long.
  std::function<void(std::chrono::milliseconds)> wait;
};

// Makes attempts until one is taken, at most `launch_attempts`, waiting launch_retry_wait between
// two; writes on `out` the line before each wait and, when none was taken, the last line. Returns
// the taken attempt's status, or launch_not_taken_exit_code.
int make_launch_attempts(const LaunchAttemptSteps& steps, std::ostream& out);

// What an attempt that had no answer within `limit` says went wrong.
std::string launch_no_answer_text(std::chrono::milliseconds limit);

// The line a launch prints before it waits and tries again: `failure` is what went wrong with
// attempt `attempt`.
std::string launch_retry_text(std::string_view failure, int attempt);

// The launch's last line when no attempt was taken: what went wrong last, and what to do, naming
// the process that holds the single instance when it is known.
std::string launch_not_taken_text(std::string_view failure, const std::optional<InstanceHolder>& holder);

}  // namespace vessmark
