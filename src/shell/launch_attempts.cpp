#include "shell/launch_attempts.hpp"

#include <thread>

#include "shell/shell.hpp"

namespace vessmark {
namespace {

std::string seconds_text(std::chrono::milliseconds wait) {
  const auto tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

}  // namespace

std::chrono::milliseconds launch_retry_wait(int attempt) {
  // A launcher that is ending has usually let go within the first second; the second wait is
  // longer for one whose end takes a while (its window state is being written, the machine is busy).
  using namespace std::chrono_literals;
  return attempt <= 1 ? 1000ms : 2000ms;
}

int make_launch_attempts(const LaunchAttemptSteps& steps, std::ostream& out) {
  for (int attempt = 1;; ++attempt) {
    const LaunchAttempt made = steps.attempt(attempt, launch_answer_limit);
    if (made.taken) return made.status;
    if (attempt == launch_attempts) {
      out << launch_not_taken_text(made.failure, steps.holder ? steps.holder() : std::nullopt) << '\n';
      return launch_not_taken_exit_code;
    }
    out << launch_retry_text(made.failure, attempt) << std::endl;
    // Without this wait the attempts would follow each other within the moment a launcher on its
    // way out needs to let go of the single instance, and all of them would meet it still there.
    const auto wait = launch_retry_wait(attempt);
    if (steps.wait) {
      steps.wait(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

std::string launch_no_answer_text(std::chrono::milliseconds limit) { return "no answer within " + seconds_text(limit); }

std::string launch_retry_text(std::string_view failure, int attempt) {
  return "vessmark shell: the running launcher did not take this launch (" + std::string(failure) + "); trying again in " +
         seconds_text(launch_retry_wait(attempt)) + ", attempt " + std::to_string(attempt + 1) + " of " +
         std::to_string(launch_attempts);
}

std::string launch_not_taken_text(std::string_view failure, const std::optional<InstanceHolder>& holder) {
  std::string text = "error while running the launcher: no running launcher took this launch, and it could not take "
                     "the single instance itself in " +
                     std::to_string(launch_attempts) + " attempts (the last: " + std::string(failure) + "). ";
  if (!holder) {
    return text + "No process holds the single instance now: start the launcher again.";
  }
  const std::string pid = std::to_string(holder->pid);
  std::string process = "process " + pid;
  if (!holder->program.empty()) process += " (" + holder->program + ")";
  return text + "The launcher that holds the single instance, " + process +
         ", does not answer: close its window, or end it (kill " + pid + "), then start the launcher again.";
}

}  // namespace vessmark
