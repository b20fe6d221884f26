#include "launcher_update/successor.hpp"

#include <algorithm>
#include <cstdlib>


namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// How often the wait looks at the new launcher's processor time.
constexpr auto progress_look = std::chrono::milliseconds(250);

}  // namespace

// Waits for the launcher to say that it is up, for its end, for `idle_limit` without it or anything
// it started using processor time, or for the deadline. A channel that hangs up without a word says
// nothing: the launcher may have closed it and run on. What the channel holds is read before the
// launcher's end is looked at: a launcher that said it is up and then ended within one look was up.
Status await_successor(ReportingProgram& launcher, std::chrono::milliseconds idle_limit,
                       std::chrono::milliseconds total_limit) {
  const auto deadline = Clock::now() + total_limit;
  std::optional<long long> used = launcher.processor_time();
  auto last_progress = Clock::now();
  std::string late_text = "the new launcher did not come up within " + limit_text(total_limit);
  while (true) {
    if (launcher.reported_up()) {
      // It runs on, and is collected when it ends.
      launcher.leave_running();
      return {};
    }
    if (const auto how = launcher.ended()) {
      // It may have said that it is up between the look at the channel and its end.
      if (launcher.reported_up()) return {};
      return fail("the new launcher ended before it came up (" + *how + ")");
    }
    const auto now = Clock::now();
    // Where the system cannot tell the time it used, it is not known to be idle: only the overall
    // bound holds then.
    const std::optional<long long> now_used = launcher.processor_time();
    if (!now_used || now_used != used) {
      used = now_used;
      last_progress = now;
    }
    if (now >= deadline) break;
    if (now - last_progress >= idle_limit) {
      late_text = "the new launcher did not come up: it did no work for " + limit_text(idle_limit);
      break;
    }
    const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                               std::chrono::ceil<std::chrono::milliseconds>(last_progress + idle_limit - now));
    if (!launcher.wait(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(progress_look)))) break;
  }
  launcher.end();
  return fail(late_text);
}

Status start_successor(const std::vector<std::string>& arguments, std::chrono::milliseconds idle_limit,
                       std::chrono::milliseconds total_limit, std::span<const int> listeners) {
  auto started = start_reporting_program(ReportingStart{
      .arguments = arguments,
      .report_variable = successor_report_variable,
      .starter_variable = successor_installer_variable,
      .lent = lent_listeners(listeners),
  });
  if (!started) return fail(started.error());
  return await_successor(**started, idle_limit, total_limit);
}

std::optional<SuccessorReport> SuccessorReport::take_from_environment() {
  if (std::getenv(successor_report_variable) == nullptr) return std::nullopt;
  auto channel = take_report_channel(successor_report_variable);
  // The install's launcher started this one and waits for it, unless it has been ended since: then
  // this process has another parent already, and the name in the environment still tells it.
  std::shared_ptr<StarterWatch> old_launcher = watch_starter(successor_installer_variable);
  if (!channel) return std::nullopt;
  return SuccessorReport(std::move(channel), std::move(old_launcher));
}

bool SuccessorReport::installer_gone() const {
  // Killed, it may still be ending a while (its threads go one by one), with this process still its
  // child; it does nothing any more then.
  return !old_launcher_->still_parent() || old_launcher_->ending() || old_launcher_->ended();
}

void SuccessorReport::up() {
  if (!channel_) return;
  channel_->report_up();
  channel_.reset();
}

bool SuccessorReport::await_old_launcher(std::chrono::milliseconds limit) const { return old_launcher_->await_end(limit); }

}  // namespace vessmark
