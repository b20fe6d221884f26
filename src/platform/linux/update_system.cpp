// The update's system steps on Linux: posix_spawn with the passed descriptors placed from 3 on, a
// pipe as the report channel, pidfds to see processes end, renameat2 to swap folders, flock for the
// gate and execve for a start in this process's place.
#include "platform/update_system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "platform/linux/spawn_setup.hpp"
#include "platform/process_watch.hpp"

extern char** environ;

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor the started launcher finds its report channel at; the lent sockets follow it.
constexpr int report_descriptor = 3;
// Copies of the passed descriptors are made at or above this, out of the way of the numbers they
// are given in the started launcher, so that placing one never overwrites another.
constexpr int out_of_the_way = 64;
// Without a pidfd (an old kernel) the end of a process is looked for this often.
constexpr auto end_look = std::chrono::milliseconds(20);

// The whole of `text` as a decimal number from `low` to `high`; nothing for anything else.
std::optional<long> number_between(const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return std::nullopt;
  return number;
}

// Whether `descriptor` is readable now, or within `limit`.
int readable_within(int descriptor, int limit_ms) {
  pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, limit_ms);
}

// This process's environment without `names`, with `added` after it.
std::vector<std::string> environment_with(std::span<const char* const> names, std::vector<std::string> added) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const bool named = std::ranges::any_of(names, [&](const char* name) {
      return name != nullptr && variable.starts_with(std::string(name) + "=");
    });
    if (!named) variables.emplace_back(variable);
  }
  for (auto& variable : added) variables.push_back(std::move(variable));
  return variables;
}

// Pointers into `texts`, ending with nullptr, for the exec family.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

Status check_arguments(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return fail("no program to start");
  for (const auto& argument : arguments) {
    // A NUL would silently cut the argument short.
    if (argument.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
  }
  return {};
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

void collect(pid_t child) {
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class SpawnedLauncher final : public StartedLauncher {
 public:
  SpawnedLauncher(pid_t child, FileDescriptor report)
      : child_(child), report_(std::move(report)), watch_(watch_process_end(child)) {}
  ~SpawnedLauncher() override {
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
    ::kill(child_, SIGKILL);
    collect(child_);
    collected_ = true;
  }

  void leave_running() override {
    left_ = true;
    if (collected_) return;
    // It may have been collected already by then, having ended right after it said it was up.
    try {
      std::thread([child = child_] {
        name_this_thread("process-waiter");
        collect(child);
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

class FlockFile final : public LockFile {
 public:
  explicit FlockFile(FileDescriptor file) : file_(std::move(file)) {}
  Result<bool> try_take(Mode mode) override {
    if (::flock(file_.get(), (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return fail(os_error_text(errno));
  }

 private:
  FileDescriptor file_;
};

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

class OpenPrivateFolder final : public PrivateFolder {
 public:
  OpenPrivateFolder(std::filesystem::path path, FileDescriptor folder) : path_(std::move(path)), folder_(std::move(folder)) {}
  Result<std::unique_ptr<LockFile>> open_lock(const std::string& name) override {
    const std::string path = (path_ / name).string();
    FileDescriptor lock(::openat(folder_.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return fail("cannot open " + path + ": " + os_error_text(errno));
    struct stat facts {};
    if (::fstat(lock.get(), &facts) != 0) return fail("cannot inspect " + path + ": " + os_error_text(errno));
    if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) return fail(path + " is no lock of this user");
    return std::make_unique<FlockFile>(std::move(lock));
  }

 private:
  std::filesystem::path path_;
  FileDescriptor folder_;
};

}  // namespace

Result<std::unique_ptr<StartedLauncher>> start_launcher(const LauncherStart& start) {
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
  // Only the started launcher holds the pipe's write end now, so its end shows as a hang-up.
  return std::make_unique<SpawnedLauncher>(child, std::move(read_end));
}

std::unique_ptr<ReportChannel> take_report_channel(const char* variable) {
  const char* named = std::getenv(variable);
  if (named == nullptr) return nullptr;
  const auto fd = number_between(named, 3, 1023);
  ::unsetenv(variable);
  // Only a pipe: a number that names anything else is no report channel.
  struct stat facts {};
  if (!fd || ::fstat(static_cast<int>(*fd), &facts) != 0 || !S_ISFIFO(facts.st_mode)) return nullptr;
  ::fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC);
  return std::make_unique<PipeReportChannel>(FileDescriptor(static_cast<int>(*fd)));
}

std::unique_ptr<StarterWatch> watch_starter(const char* variable) {
  // The starter waits for this process, unless it has been ended since: then this process has
  // another parent already, and the name in the environment still tells it.
  pid_t starter = ::getppid();
  if (variable != nullptr) {
    if (const char* named = std::getenv(variable)) {
      if (const auto pid = number_between(named, 2, INT32_MAX)) starter = static_cast<pid_t>(*pid);
      ::unsetenv(variable);
    }
  }
  return std::make_unique<PidfdStarterWatch>(starter);
}

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(os_error_text(errno));
  return {};
}

Result<std::filesystem::path> make_private_unique_folder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return std::filesystem::path(pattern);
}

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return std::nullopt;
  return FileFacts{.folder = S_ISDIR(facts.st_mode),
                   .regular_file = S_ISREG(facts.st_mode),
                   .own = facts.st_uid == ::geteuid(),
                   .identity = std::to_string(facts.st_dev) + " " + std::to_string(facts.st_ino)};
}

// Every check of what this user may do asks for the effective user, the one that owns what this
// process makes and whose rights the system applies.
bool may_change_entries(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool may_rename(const std::filesystem::path& entry) {
  const std::filesystem::path folder = entry.parent_path();
  if (folder.empty() || folder == entry || !may_change_entries(folder)) return false;
  // In a folder with the sticky bit (a shared one, like /tmp) only the owner of an entry or of the
  // folder may rename the entry.
  struct stat around {};
  struct stat own {};
  return ::geteuid() == 0 || ::stat(folder.c_str(), &around) != 0 || ::stat(entry.c_str(), &own) != 0 ||
         (around.st_mode & S_ISVTX) == 0 || around.st_uid == ::geteuid() || own.st_uid == ::geteuid();
}

bool may_run(const std::filesystem::path& program) {
  return ::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  std::string text(limit, '\0');
  const ssize_t size = ::read(file.get(), text.data(), text.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= limit) return std::nullopt;
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::string this_user_text() { return std::to_string(::geteuid()); }

std::optional<std::filesystem::path> this_process_program() { return process_program(::getpid()); }

Result<std::unique_ptr<PrivateFolder>> open_private_folder(const std::filesystem::path& folder) {
  const std::string& name = folder.native();
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor opened(::open(name.c_str(), flags));
  if (!opened && errno == ENOENT) {
    if (::mkdir(name.c_str(), 0700) == 0) {
      // The creation mask may have taken the owner's own rights; nobody else can have changed it.
      (void)::chmod(name.c_str(), 0700);
    } else if (errno != EEXIST) {
      return fail("cannot create " + name + ": " + os_error_text(errno));
    }
    opened = FileDescriptor(::open(name.c_str(), flags));
  }
  if (!opened) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(name + " is not a folder");
    return fail("cannot open " + name + ": " + os_error_text(errno));
  }
  struct stat facts {};
  if (::fstat(opened.get(), &facts) != 0) return fail("cannot inspect " + name + ": " + os_error_text(errno));
  if (facts.st_uid != ::geteuid()) return fail(name + " belongs to another user");
  if ((facts.st_mode & 0077) != 0) return fail(name + " is open to other users (mode " + mode_text(facts.st_mode) + ")");
  return std::make_unique<OpenPrivateFolder>(folder, std::move(opened));
}

std::string replace_this_process(const std::vector<std::string>& arguments, const LentSockets& lent) {
  if (auto checked = check_arguments(arguments); !checked) return checked.error();
  std::vector<std::string> argument_texts = arguments;
  auto argv = pointers(argument_texts);
  // The lent sockets keep their numbers: they only stop closing at the start.
  std::vector<std::string> added;
  if (!lent.sockets.empty()) {
    added.push_back(std::string(lent.variable) + "=" +
                    lent.naming(std::vector<int>(lent.sockets.begin(), lent.sockets.end())));
  }
  const char* names[] = {lent.variable};
  std::vector<std::string> variables = environment_with(names, std::move(added));
  auto envp = pointers(variables);
  std::vector<std::pair<int, int>> changed;  // descriptor and its flags before
  int error = 0;
  for (const int socket : lent.sockets) {
    if (socket < 0) continue;
    const int flags = ::fcntl(socket, F_GETFD);
    if (flags < 0 || ::fcntl(socket, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
      error = errno;
      break;
    }
    changed.emplace_back(socket, flags);
  }
  if (error == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    error = errno;
  }
  for (const auto& [socket, flags] : changed) (void)::fcntl(socket, F_SETFD, flags);
  return os_error_text(error);
}

}  // namespace vessmark
