#include "launcher_update/successor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include "core/os_error.hpp"
#include "core/spawn_setup.hpp"
#include "core/thread_name.hpp"
#include "platform/process_watch.hpp"

extern char** environ;

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor the new launcher finds its pipe at; the lent listeners follow it.
constexpr int report_descriptor = 3;
// Copies of the passed descriptors are made at or above this, out of the way of the numbers they
// are given in the new launcher, so that placing one never overwrites another.
constexpr int out_of_the_way = 64;

// `passed` in order at report_descriptor onwards, nothing else beyond standard error.
int prepare(SpawnSetup& spawn, const std::vector<FileDescriptor>& passed) {
  if (int error = prepare_plain_child(spawn)) return error;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    const int target = report_descriptor + static_cast<int>(i);
    if (int error = posix_spawn_file_actions_adddup2(&spawn.actions, passed[i].get(), target)) return error;
  }
  return posix_spawn_file_actions_addclosefrom_np(&spawn.actions, report_descriptor + static_cast<int>(passed.size()));
}

// The report pipe's write end and the lent listeners, as close-on-exec copies out of the way.
Result<std::vector<FileDescriptor>> passed_descriptors(int report, std::span<const int> listeners) {
  std::vector<int> sources{report};
  sources.insert(sources.end(), listeners.begin(), listeners.end());
  std::vector<FileDescriptor> passed;
  for (const int descriptor : sources) {
    FileDescriptor copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, out_of_the_way));
    if (!copy) return fail(os_error_text(errno));
    passed.push_back(std::move(copy));
  }
  return passed;
}

// "4,5": where the new launcher finds the lent listeners.
std::string listener_numbers(std::size_t count) {
  std::string numbers;
  for (std::size_t i = 0; i < count; ++i) {
    if (!numbers.empty()) numbers += ',';
    numbers += std::to_string(report_descriptor + 1 + static_cast<int>(i));
  }
  return numbers;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string ended_text(int status) {
  std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                        : "exit code " + std::to_string(WEXITSTATUS(status));
  return "the new launcher ended before it came up (" + how + ")";
}

// What the wait for the new launcher found.
enum class Outcome { up, ended, idle, late };

// The whole of `text` as a decimal number from `low` to `high`; nothing for anything else.
std::optional<long> number_between(const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return std::nullopt;
  return number;
}

// How often the wait looks at the new launcher's processor time.
constexpr auto progress_look = std::chrono::milliseconds(250);

// Whether `pipe` holds a byte now (the new launcher said that it is up), without waiting. A pipe
// that has hung up without a byte says nothing more: `open` turns false.
bool reported_up(int pipe, bool& open) {
  if (!open) return false;
  pollfd entry{.fd = pipe, .events = POLLIN, .revents = 0};
  if (::poll(&entry, 1, 0) <= 0 || entry.revents == 0) return false;
  char byte = 0;
  const ssize_t got = ::read(pipe, &byte, 1);
  if (got == 1) return true;
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) open = false;
  return false;
}

// Waits for a byte on `pipe` (up), the end of `child` (ended), `idle_limit` without the child or
// anything it started using processor time (idle) or the deadline (late). A pipe that hangs up
// without a byte says nothing: the child may have closed it and run on. What the pipe holds is read
// before the child's end is looked at: a launcher that said it is up and then ended within one look
// was up.
Outcome await_successor(int pipe, pid_t child, std::chrono::milliseconds idle_limit, Clock::time_point deadline,
                        int& status) {
  const FileDescriptor watch = watch_process_end(child);
  bool pipe_open = true;
  long long used = processor_time_with_descendants(child);
  auto last_progress = Clock::now();
  while (true) {
    if (reported_up(pipe, pipe_open)) return Outcome::up;
    if (::waitpid(child, &status, WNOHANG) == child) {
      // It may have written its byte between the look at the pipe and its end.
      return reported_up(pipe, pipe_open) ? Outcome::up : Outcome::ended;
    }
    const auto now = Clock::now();
    if (const long long now_used = processor_time_with_descendants(child); now_used != used) {
      used = now_used;
      last_progress = now;
    }
    if (now >= deadline) return Outcome::late;
    if (now - last_progress >= idle_limit) return Outcome::idle;
    const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                               std::chrono::ceil<std::chrono::milliseconds>(last_progress + idle_limit - now));
    pollfd entries[2] = {{.fd = pipe_open ? pipe : -1, .events = POLLIN, .revents = 0},
                         {.fd = watch ? watch.get() : -1, .events = POLLIN, .revents = 0}};
    // Without a pidfd (an old kernel) the child's end is looked for every few milliseconds.
    const auto look = watch ? progress_look : std::chrono::milliseconds(20);
    const int slice = static_cast<int>(std::max<long long>(1, std::min(left, look).count()));
    if (::poll(entries, 2, slice) < 0 && errno != EINTR) return Outcome::late;
  }
}

}  // namespace

Status start_successor(const std::vector<std::string>& arguments, std::chrono::milliseconds idle_limit,
                       std::chrono::milliseconds total_limit, std::span<const int> listeners) {
  if (arguments.empty() || arguments.front().empty()) return fail("no program to start");
  std::vector<char*> argv;
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // This process's environment, with the report's descriptor named.
  std::vector<std::string> variables;
  const std::string prefix = std::string(successor_report_variable) + "=";
  const std::string installer_prefix = std::string(successor_installer_variable) + "=";
  const std::string listeners_prefix = std::string(successor_listeners_variable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with(prefix) && !variable.starts_with(installer_prefix) &&
        !variable.starts_with(listeners_prefix)) {
      variables.emplace_back(*entry);
    }
  }
  variables.push_back(prefix + std::to_string(report_descriptor));
  variables.push_back(installer_prefix + std::to_string(::getpid()));
  if (!listeners.empty()) variables.push_back(listeners_prefix + listener_numbers(listeners.size()));
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  auto passed = passed_descriptors(write_end.get(), listeners);
  if (!passed) return fail(passed.error());
  SpawnSetup spawn;
  if (int error = prepare(spawn, *passed)) return fail(os_error_text(error));
  pid_t child = 0;
  if (int error = posix_spawn(&child, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data())) {
    return fail(os_error_text(error));
  }
  // Only the new launcher holds the pipe's write end now, so its end shows as a hang-up.
  write_end = FileDescriptor();
  passed->clear();

  int status = 0;
  std::string late_text;
  switch (await_successor(read_end.get(), child, idle_limit, Clock::now() + total_limit, status)) {
    case Outcome::up:
      // It runs on, and is reaped when it ends, if this process is still there then (it may have
      // been reaped already, having ended right after it said it was up).
      try {
        std::thread([child] {
          name_this_thread("process-waiter");
          while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
          }
        }).detach();
      } catch (const std::system_error&) {
      }
      return {};
    case Outcome::ended:
      return fail(ended_text(status));
    case Outcome::idle:
      late_text = "the new launcher did not come up: it did no work for " + limit_text(idle_limit);
      break;
    case Outcome::late:
      late_text = "the new launcher did not come up within " + limit_text(total_limit);
      break;
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fail(late_text);
}

std::optional<SuccessorReport> SuccessorReport::take_from_environment() {
  const char* named = std::getenv(successor_report_variable);
  if (named == nullptr) return std::nullopt;
  const auto fd = number_between(named, 3, 1023);
  ::unsetenv(successor_report_variable);
  // The install's launcher started this one and waits for it, unless it has been ended since: then
  // this process has another parent already, and the name in the environment still tells it.
  pid_t old_launcher = ::getppid();
  if (const char* installer = std::getenv(successor_installer_variable)) {
    if (const auto pid = number_between(installer, 2, INT32_MAX)) old_launcher = static_cast<pid_t>(*pid);
    ::unsetenv(successor_installer_variable);
  }
  // Only a pipe: a number that names anything else is no report.
  struct stat facts {};
  if (!fd || ::fstat(static_cast<int>(*fd), &facts) != 0 || !S_ISFIFO(facts.st_mode)) return std::nullopt;
  ::fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC);
  FileDescriptor watch = watch_process_end(old_launcher);
  return SuccessorReport(FileDescriptor(static_cast<int>(*fd)), old_launcher, std::move(watch));
}

bool SuccessorReport::installer_gone() const {
  // Killed, it may still be ending a while (its threads go one by one), with this process still its
  // child; it does nothing any more then.
  if (::getppid() != old_launcher_ || process_is_ending(old_launcher_)) return true;
  if (!watch_) return false;
  pollfd entry{.fd = watch_.get(), .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, 0) > 0;
}

void SuccessorReport::up(std::chrono::milliseconds limit) {
  if (!pipe_) return;
  const char byte = 1;
  while (::write(pipe_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  pipe_ = FileDescriptor();
  const auto deadline = Clock::now() + limit;
  while (::getppid() == old_launcher_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    if (watch_) {
      pollfd entry{.fd = watch_.get(), .events = POLLIN, .revents = 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace vessmark
