#pragma once
// The launcher that an install starts in its own place, and how it shows that it is up: once its
// setup has succeeded. The old launcher keeps running until then, so that a release whose launcher
// cannot run (a missing library, a crash at start, a setup that fails) never leaves the player with
// no launcher: the install puts the old folder back instead.
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "launcher_update/handover.hpp"  // successor_listeners_variable
#include "platform/reporting_program.hpp"

namespace vessmark {

// Names the descriptor through which a launcher started by an install reports that it is up.
inline constexpr const char* successor_report_variable = "VESSMARK_UPDATE_REPORT_FD";
// Names the launcher that started it (its process id): the new launcher may be stopped before it
// looks at its parent, and find itself another's child by then.
inline constexpr const char* successor_installer_variable = "VESSMARK_UPDATE_INSTALLER_PID";

// How long an install waits for the launcher it started to come up: as long as that launcher works
// (its processor time grows) up to successor_total_limit, but never successor_wait_limit without
// any progress. On two busy cores a start takes about ten seconds, working all the while; a launcher
// that hangs stops working.
inline constexpr std::chrono::seconds successor_wait_limit{30};
inline constexpr std::chrono::minutes successor_total_limit{5};

// Starts `arguments` (the new launcher first) with stdin from /dev/null, this process's standard
// output and error, default signal handling and, as its only other descriptors, the write end of a
// pipe named by successor_report_variable and `listeners`, named by successor_listeners_variable
// (this process keeps its own copies); then waits for it to report that it is up, and leaves it
// running. Fails with the system's text when it cannot be started, and with a text that says what
// happened when it ends before it is up, or uses no processor time for `idle_limit`, or is not up
// within `total_limit` (it is ended then). Blocks; not on the main thread.
Status start_successor(const std::vector<std::string>& arguments, std::chrono::milliseconds idle_limit,
                       std::chrono::milliseconds total_limit = successor_total_limit,
                       std::span<const int> listeners = {});

// The wait of start_successor for `launcher`, started already: succeeds once it says that it is up
// (it is left running then), fails when it ends first, or uses no processor time for `idle_limit`
// (a time the system cannot tell counts as work), or is not up within `total_limit` (it is ended
// then).
Status await_successor(ReportingProgram& launcher, std::chrono::milliseconds idle_limit,
                       std::chrono::milliseconds total_limit);

// The report of a launcher that an install started.
class SuccessorReport {
 public:
  // Takes the descriptor named in the environment, when there is one, and removes the variable, so
  // that nothing this launcher starts sees either. Main thread, first thing, before any thread or
  // program is started.
  static std::optional<SuccessorReport> take_from_environment();
  // Tells the install that this launcher is up (it holds single instance, its windows exist and its
  // setup has succeeded, on the listeners the old launcher lent it). A launcher whose setup fails
  // never calls it: it ends, and the install puts the old launcher back. Once; main thread.
  void up();
  // Waits up to `limit` for the old launcher to end, which it does once the answers its servers
  // were sending have gone out: its folder is no longer in use then. True once it has ended. Any
  // thread, once up() has been called.
  bool await_old_launcher(std::chrono::milliseconds limit) const;
  // Whether the launcher that started this one has ended (it was killed, or the machine is
  // shutting down): nobody puts its folder back then. Any thread.
  bool installer_gone() const;

 private:
  SuccessorReport(std::unique_ptr<ReportChannel> channel, std::shared_ptr<StarterWatch> old_launcher)
      : channel_(std::move(channel)), old_launcher_(std::move(old_launcher)) {}
  std::unique_ptr<ReportChannel> channel_;
  std::shared_ptr<StarterWatch> old_launcher_;
};

}  // namespace vessmark
