#pragma once
// A launch that finds a running launcher hands its command line over. When that launcher does not
// take it, the launch tries again: a launcher that is ending lets go of the single instance as its
// process ends, a moment later, and the launch then takes it itself. A launcher that holds on to it
// without answering (it hangs) cannot be waited out: after the last attempt the launch says which
// process that is and what the player can do about it.
//
// Here are the waits and the texts; the backend makes the attempts, sleeps and prints. Any thread.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vessmark {

inline constexpr int launch_attempts = 3;

// How long a launch waits after its failed attempt `attempt` (1 for the first) before the next.
std::chrono::milliseconds launch_retry_wait(int attempt);

// The process that holds the single instance: its id and its program's name (empty when unknown).
struct InstanceHolder {
  pid_t pid = 0;
  std::string program;
};

// The line a launch prints before it waits and tries again: `failure` is what went wrong with
// attempt `attempt`.
std::string launch_retry_text(std::string_view failure, int attempt);

// The launch's last line when no attempt was taken: what went wrong last, and what to do, naming
// the process that holds the single instance when it is known.
std::string launch_not_taken_text(std::string_view failure, const std::optional<InstanceHolder>& holder);

}  // namespace vessmark
