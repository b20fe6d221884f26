#include "platform/linux/gstreamer_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/program_vectors.hpp"

extern char** environ;

namespace vessmark {
namespace {

// Between fork and exec only system calls: another thread of the launcher may hold any lock. Any
// failure here, the exec's included, is written to `failure` (close-on-exec, so an exec that
// succeeds closes it unwritten) as the error number before the helper ends.
[[noreturn]] void give_up(int failure) {
  const int error = errno;
  (void)!::write(failure, &error, sizeof error);
  ::_exit(127);
}

// Runs the program open at `program`, close-on-exec. A program with an interpreter line is read by
// its interpreter through /dev/fd/N, which a close-on-exec descriptor no longer names: the system
// refuses that start with ENOENT, and the script's start keeps the descriptor open instead (the
// interpreter holds its script open all the same). A program that is refused for a missing
// interpreter is refused the same way again.
void run_program(int program, char* const* argv) {
  ::syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
  if (errno != ENOENT || ::fcntl(program, F_SETFD, 0) != 0) return;
  ::syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
  const int error = errno;
  (void)::fcntl(program, F_SETFD, FD_CLOEXEC);
  errno = error;
}

[[noreturn]] void become_helper(int program, char* const* argv, int report, int failure, pid_t launcher,
                                HelperLimits bounds) {
  // Ended with the thread that started it. When that has already happened, the new parent is
  // another process and the helper must not run at all.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher) ::_exit(127);
  // A group of its own, so that the plugin scanner it starts is ended with it at the limit.
  ::setpgid(0, 0);
  const rlimit memory{bounds.address_space, bounds.address_space};
  const rlimit processor{bounds.processor_seconds, bounds.processor_seconds};
  if (::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CPU, &processor) != 0) give_up(failure);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  // The launcher ignores these two; an ignored signal stays ignored across the exec.
  ::sigaction(SIGPIPE, &plain, nullptr);
  ::sigaction(SIGXFSZ, &plain, nullptr);
  // The failure pipe and the program above the places the steps below fill, where none of them
  // lands on either.
  if (failure < 6) {
    failure = ::fcntl(failure, F_DUPFD_CLOEXEC, 6);
    if (failure < 0) ::_exit(127);
  }
  if (program < 6) {
    program = ::fcntl(program, F_DUPFD_CLOEXEC, 6);
    if (program < 0) give_up(failure);
  }
  // The pipe's write end as descriptor 3, the only one open besides the standard streams: the
  // helper's end, however it comes, hangs the pipe up.
  if (report == 3) {
    if (::fcntl(3, F_SETFD, 0) != 0) give_up(failure);
  } else if (::dup2(report, 3) != 3) {
    give_up(failure);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) != 0 || ::dup2(null, 1) != 1 || ::dup2(null, 2) != 2) give_up(failure);
  // The failure pipe as descriptor 4 and the program as 5, close-on-exec: the exec closes both, or
  // the helper writes why it could not run.
  if (::dup3(failure, 4, O_CLOEXEC) != 4) give_up(failure);
  failure = 4;
  if (::dup3(program, 5, O_CLOEXEC) != 5) give_up(failure);
  ::syscall(SYS_close_range, 6U, ~0U, 0U);
  run_program(5, argv);
  give_up(failure);
}

Result<pid_t> spawn_helper(const std::vector<std::string>& command, int report, HelperLimits bounds,
                           const std::function<void()>& opened) {
  if (auto checked = check_arguments(command); !checked) return fail(checked.error());
  // The program that runs is the file named now: opened here and started through this descriptor,
  // not looked up by its name again after the fork, which on a busy machine comes a good part of a
  // second later, when a launcher update may have exchanged the folder for another release's.
  // Told here rather than by a helper that ends at once: nothing waits for a program that is not there.
  FileDescriptor program(::open(command.front().c_str(), O_PATH | O_CLOEXEC));
  if (!program) return fail(command.front() + ": " + os_error_text(errno));
  if (opened) opened();
  // A program that is there may still not run (not executable, no program of this system's kind,
  // an interpreter that is missing): the helper tells why through this pipe, which its exec closes
  // unwritten.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  FileDescriptor failure_read(ends[0]);
  FileDescriptor failure_write(ends[1]);
  std::vector<std::string> texts = command;
  auto argv = pointers(texts);
  const pid_t launcher = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become_helper(program.get(), argv.data(), report, failure_write.get(), launcher, bounds);
  if (pid < 0) return fail(os_error_text(errno));
  program.reset();
  failure_write.reset();
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(failure_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof error)) return pid;  // closed unwritten: the exec succeeded
  // The helper has ended, or ends right after the write.
  reap_child(pid);
  return fail(command.front() + ": " + os_error_text(error));
}

// Waits until the helper hangs the pipe up (true) or the deadline passes (false).
bool await_hang_up(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return true;
    if (ready > 0) {
      // The helper writes nothing; anything readable is drained until the hang-up.
      char drain[64];
      const ssize_t got = ::read(fd, drain, sizeof drain);
      if (got == 0 || (got < 0 && errno != EINTR)) return true;
    }
  }
}

}  // namespace

void RegistryRefresh::when_settled(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    if (!settled_) {
      waiting_.push_back(std::move(done));
      return;
    }
  }
  done();
}

void RegistryRefresh::settle() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = true;
    waiting.swap(waiting_);
  }
  for (auto& done : waiting) done();
}

Status RegistryRefresh::start(const std::vector<std::string>& command, std::chrono::milliseconds limit,
                              HelperLimits bounds, const std::function<void()>& opened) {
  {
    std::lock_guard lock(mutex_);
    if (started_) return {};
    started_ = true;
  }
  // Whatever fails, the media go ahead: they would wait for a refresh that never comes.
  const auto not_started = [this](std::string why) {
    settle();
    return fail("the media registry helper cannot be started: " + why);
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return not_started(os_error_text(errno));
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  auto spawned = spawn_helper(command, write_end.get(), bounds, opened);
  if (!spawned) return not_started(spawned.error());
  const pid_t helper = *spawned;
  write_end.reset();
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      // Ended while it was being started: nothing would watch it.
      end_child(helper, true);
      return {};
    }
    helper_ = helper;
  }
  // Whatever happens, the helper is ended at the limit: without a thread to watch it, that is now.
  auto watch = [self = shared_from_this(), read_end = std::move(read_end), helper, deadline] {
    pthread_setname_np(pthread_self(), "media-registry");
    if (!await_hang_up(read_end.get(), deadline)) self->kill_helper(helper);
    self->settle();
    // Seen ended but left unreaped, so that its number stays its own until reap() takes it under
    // the lock: end() never signals a process that has taken the number over.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(helper), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    self->reap(helper);
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error& error) {
    kill_helper(helper);
    reap(helper);
    return not_started(std::string("no thread to watch it: ") + error.what());
  }
  return {};
}

void RegistryRefresh::reap(pid_t helper) {
  std::lock_guard lock(mutex_);
  if (helper_ != helper) return;
  reap_child(helper);
  helper_ = 0;
}

void RegistryRefresh::kill_helper(pid_t helper) {
  std::lock_guard lock(mutex_);
  if (helper_ != helper) return;
  // The plugin scanner it started with it.
  kill_child(helper, true);
}

void RegistryRefresh::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    started_ = true;
    if (helper_ > 0) {
      end_child(helper_, true);
      helper_ = 0;
    }
  }
  settle();
}

Status start_gstreamer_registry_refresh(RegistryRefresh& refresh, const std::filesystem::path& helper) {
  return refresh.start({helper.string()}, media_registry_wait_limit);
}

}  // namespace vessmark
