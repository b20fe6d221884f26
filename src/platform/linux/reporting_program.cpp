// A reporting program on Linux: posix_spawn with the passed descriptors placed from 3 on, a pipe as
// the report channel, pidfds to see processes end, and /proc for the work and the program of a
// process.
#include "platform/reporting_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/process_watch.hpp"
#include "platform/linux/program_vectors.hpp"
#include "platform/linux/spawn_setup.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor the started program finds its report channel at; the lent sockets follow it.
constexpr int report_descriptor = 3;
// Copies of the passed descriptors are made at or above this, out of the way of the numbers they
// are given in the started program, so that placing one never overwrites another.
constexpr int out_of_the_way = 64;
// Without a pidfd (an old kernel) the end of a process is looked for this often.
constexpr auto end_look = std::chrono::milliseconds(20);

// Whether `descriptor` is readable now, or within `limit`.
int readable_within(int descriptor, int limit_ms) {
  pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, limit_ms);
}

// `passed` in order at report_descriptor onwards, nothing else beyond standard error.
int prepare(SpawnSetup& spawn, const std::vector<FileDescriptor>& passed) {
  if (int error = prepare_plain_child(spawn)) return error;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    const int target = report_descriptor + static_cast<int>(i);
    if (int error = posix_spawn_file_actions_adddup2(&spawn.actions, passed[i].get(), target)) return error;
  }
  return posix_spawn_file_actions_addclosefrom_np(&spawn.actions, report_descriptor + static_cast<int>(passed.size()));
}

// The report pipe's write end and the lent sockets (none for a negative number), as close-on-exec
// copies out of the way.
Result<std::vector<FileDescriptor>> passed_descriptors(int report, std::span<const int> sockets) {
  std::vector<int> sources{report};
  for (const int socket : sockets) {
    if (socket >= 0) sources.push_back(socket);
  }
  std::vector<FileDescriptor> passed;
  for (const int descriptor : sources) {
    FileDescriptor copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, out_of_the_way));
    if (!copy) return fail(os_error_text(errno));
    passed.push_back(std::move(copy));
  }
  return passed;
}

std::string how_it_ended(int status) {
  return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                             : "exit code " + std::to_string(WEXITSTATUS(status));
}

class SpawnedProgram final : public ReportingProgram {
 public:
  SpawnedProgram(pid_t child, FileDescriptor report)
      : child_(child), report_(std::move(report)), watch_(watch_process_end(child)) {}
  ~SpawnedProgram() override {
    if (!collected_ && !left_) end();
  }

  bool reported_up() override {
    if (!report_open_ || readable_within(report_.get(), 0) <= 0) return false;
    char byte = 0;
    const ssize_t got = ::read(report_.get(), &byte, 1);
    if (got == 1) return true;
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) report_open_ = false;
    return false;
  }

  std::optional<std::string> ended() override {
    if (collected_) return how_it_ended(status_);
    if (::waitpid(child_, &status_, WNOHANG) != child_) return std::nullopt;
    collected_ = true;
    return how_it_ended(status_);
  }

  std::optional<long long> processor_time() override {
    const long long used = processor_time_with_descendants(child_);
    if (used < 0) return std::nullopt;
    return used;
  }

  bool wait(std::chrono::milliseconds limit) override {
    pollfd entries[2] = {{.fd = report_open_ ? report_.get() : -1, .events = POLLIN, .revents = 0},
                         {.fd = watch_ ? watch_.get() : -1, .events = POLLIN, .revents = 0}};
    if (!watch_) limit = std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(end_look));
    const int slice = static_cast<int>(std::max<long long>(1, limit.count()));
    return ::poll(entries, 2, slice) >= 0 || errno == EINTR;
  }

  void end() override {
    if (collected_) return;
    end_child(child_);
    collected_ = true;
  }

  void leave_running() override {
    left_ = true;
    if (collected_) return;
    // It may have been reaped already by then, having ended right after it said it was up.
    try {
      std::thread([child = child_] {
        name_this_thread("process-waiter");
        reap_child(child);
      }).detach();
    } catch (const std::system_error&) {
    }
  }

 private:
  pid_t child_;
  FileDescriptor report_;
  FileDescriptor watch_;  // a pidfd of the child, where the system has them
  bool report_open_ = true;
  bool collected_ = false;
  bool left_ = false;
  int status_ = 0;
};

class PipeReportChannel final : public ReportChannel {
 public:
  explicit PipeReportChannel(FileDescriptor pipe) : pipe_(std::move(pipe)) {}
  void report_up() override {
    if (!pipe_) return;
    const char byte = 1;
    while (::write(pipe_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    pipe_ = FileDescriptor();
  }

 private:
  FileDescriptor pipe_;
};

class PidfdStarterWatch final : public StarterWatch {
 public:
  explicit PidfdStarterWatch(pid_t starter) : starter_(starter), watch_(watch_process_end(starter)) {}

  bool still_parent() const override { return ::getppid() == starter_; }
  bool ending() const override { return process_is_ending(starter_); }
  bool ended() const override { return watch_ && readable_within(watch_.get(), 0) > 0; }
  std::optional<std::filesystem::path> program() const override { return process_program(starter_); }

  bool await_end(std::chrono::milliseconds limit) const override {
    const auto deadline = Clock::now() + limit;
    if (watch_) {
      while (still_parent()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int ready = readable_within(watch_.get(), static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) break;
      }
    }
    // Without a pidfd: it has ended once this process has another parent.
    while (still_parent()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(end_look);
    }
    return true;
  }

 private:
  pid_t starter_;
  FileDescriptor watch_;  // a pidfd, where the system has them
};

// The value of `variable`, removed from the environment.
std::optional<std::string> take_variable(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  ::unsetenv(variable);
  return text;
}

}  // namespace

Result<std::unique_ptr<ReportingProgram>> start_reporting_program(const ReportingStart& start) {
  if (auto checked = check_arguments(start.arguments); !checked) return fail(checked.error());
  std::vector<std::string> arguments = start.arguments;
  auto argv = pointers(arguments);
  std::vector<std::string> added{std::string(start.report_variable) + "=" + std::to_string(report_descriptor),
                                 std::string(start.starter_variable) + "=" + std::to_string(::getpid())};
  if (!start.lent.sockets.empty()) {
    std::vector<int> numbers;
    int next = report_descriptor + 1;
    for (const int socket : start.lent.sockets) numbers.push_back(socket >= 0 ? next++ : -1);
    added.push_back(std::string(start.lent.variable) + "=" + start.lent.naming(numbers));
  }
  const char* names[] = {start.report_variable, start.starter_variable, start.lent.variable};
  std::vector<std::string> variables = environment_with(names, std::move(added));
  auto envp = pointers(variables);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  auto passed = passed_descriptors(write_end.get(), start.lent.sockets);
  if (!passed) return fail(passed.error());
  SpawnSetup spawn;
  if (int error = prepare(spawn, *passed)) return fail(os_error_text(error));
  pid_t child = 0;
  if (int error = posix_spawn(&child, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data())) {
    return fail(os_error_text(error));
  }
  // Only the started program holds the pipe's write end now, so its end shows as a hang-up.
  return std::make_unique<SpawnedProgram>(child, std::move(read_end));
}

std::unique_ptr<ReportChannel> take_report_channel(const char* variable) {
  const auto named = take_variable(variable);
  const auto report = named ? read_named_handle(*named) : std::nullopt;
  if (!report) return nullptr;
  // Only a pipe named as a starter names it: whatever else the number names is no report channel,
  // and stays open here, but no program this process starts gets it.
  struct stat facts {};
  const bool pipe = ::fstat(report->handle, &facts) == 0 && S_ISFIFO(facts.st_mode);
  if (!keep_from_started_programs(report->handle) || !report->plain || !pipe) return nullptr;
  return std::make_unique<PipeReportChannel>(FileDescriptor(report->handle));
}

std::unique_ptr<StarterWatch> watch_starter(const char* variable) {
  // The starter waits for this process, unless it has been ended since: then this process has
  // another parent already, and the name in the environment still tells it.
  pid_t starter = ::getppid();
  if (variable != nullptr) {
    const auto named = take_variable(variable);
    const auto pid = named ? read_named_number(*named) : std::nullopt;
    if (pid && pid->plain && pid->value >= 2 && pid->value <= INT32_MAX) starter = static_cast<pid_t>(pid->value);
  }
  return std::make_unique<PidfdStarterWatch>(starter);
}

std::optional<std::filesystem::path> this_process_program() { return process_program(::getpid()); }

}  // namespace vessmark
