#pragma once
// A program started so that it says when it is up, watched until it does (how it ended, the work it
// and what it started do, a wait on both); the channel through which a program so started says it;
// its watch over the process that started it; and the program this process runs. A launcher that
// replaces itself starts its successor this way and keeps running until that one is up. The build
// picks the system's backend (platform/linux/reporting_program.cpp on Linux).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/handle_handover.hpp"

namespace vessmark {

// ---- Starting a program that reports

struct ReportingStart {
  std::vector<std::string> arguments;      // the program (a path) first
  const char* report_variable = nullptr;   // names the report channel in its environment
  const char* starter_variable = nullptr;  // names this process in its environment
  LentSockets lent;
};

// A program that start_reporting_program started. Ended when dropped while it runs, unless left
// running. One thread.
class ReportingProgram {
 public:
  virtual ~ReportingProgram() = default;
  // Whether it has said that it is up, without waiting. A channel that it closed without saying so
  // says nothing more.
  virtual bool reported_up() = 0;
  // How it ended ("exit code 3", "signal 9") once it has, without waiting; nothing while it runs.
  virtual std::optional<std::string> ended() = 0;
  // The processor time that it and every process below it have used so far, in the system's
  // ticks; nothing when the system cannot tell.
  virtual std::optional<long long> processor_time() = 0;
  // Waits until its channel has something to say, it may have ended, or `limit` has passed; it may
  // return sooner. False when the system cannot wait at all.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
  // Ends it at once, and waits until it has.
  virtual void end() = 0;
  // Lets it run on; it is reaped when it ends, while this process runs.
  virtual void leave_running() = 0;
};

// Starts `start.arguments` with standard input from nothing, this process's standard output and
// error, the default handling of every signal, its environment with the three variables set, and
// as its only other open handles the report channel's writing end and the lent sockets. Fails with
// the system's text when it cannot be started. Any thread.
Result<std::unique_ptr<ReportingProgram>> start_reporting_program(const ReportingStart& start);

// ---- A program started that way

// The writing end of the report channel. One thread.
class ReportChannel {
 public:
  virtual ~ReportChannel() = default;
  // Says that this program is up, and closes the channel.
  virtual void report_up() = 0;
};

// The report channel that `variable` names in this process's environment, when it names one as a
// starter names it (platform/handle_handover.hpp): the variable is removed, and whatever handle it
// names is kept from the programs this process starts. Main thread, before any thread or program is
// started.
std::unique_ptr<ReportChannel> take_report_channel(const char* variable);

// A watch over the process that started this one, until it ends. Any thread.
class StarterWatch {
 public:
  virtual ~StarterWatch() = default;
  // Whether it is still this process's parent (a process that ended leaves its children to
  // another).
  virtual bool still_parent() const = 0;
  // Whether it has begun to end (it runs no code of its own any more).
  virtual bool ending() const = 0;
  // Whether its end has been seen, without waiting.
  virtual bool ended() const = 0;
  // The program file it runs now, when the system tells it.
  virtual std::optional<std::filesystem::path> program() const = 0;
  // Waits up to `limit` for its end; true once it has ended or is no longer this process's parent.
  virtual bool await_end(std::chrono::milliseconds limit) const = 0;
};

// Watches the process that `variable` names in this process's environment, as a starter names it
// (the variable is then removed), or, when there is no such variable or it names no process, this
// process's parent. Taken before anything is read about that process, so that the watch names the
// very process even when its number goes to another one once it has ended. Main thread, before any
// thread is started, when `variable` is given; any thread otherwise.
std::unique_ptr<StarterWatch> watch_starter(const char* variable = nullptr);

// ---- This process

// The program this process runs now: a folder renamed meanwhile gives its new path. Any thread.
std::optional<std::filesystem::path> this_process_program();

}  // namespace vessmark
