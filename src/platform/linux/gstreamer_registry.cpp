#include "platform/linux/gstreamer_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/spawn_setup.hpp"
#include "platform/linux/unique_fd.hpp"

extern char** environ;

namespace vessmark {
namespace {

class Refresh final : public MediaRegistry {
 public:
  void when_settled(std::function<void()> done) override {
    {
      std::lock_guard lock(mutex_);
      if (!settled_) {
        waiting_.push_back(std::move(done));
        return;
      }
    }
    done();
  }

  void settle() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      waiting.swap(waiting_);
    }
    for (auto& done : waiting) done();
  }

 private:
  std::mutex mutex_;
  bool settled_ = false;
  std::vector<std::function<void()>> waiting_;
};

// The helper gets /dev/null as its standard streams and the pipe's write end as descriptor 3, the
// only other one open: its end, however it comes, hangs the pipe up.
bool spawn_helper(const std::vector<std::string>& command, int report, pid_t& pid) {
  if (command.empty()) return false;
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  return posix_spawn_file_actions_adddup2(&setup.actions, report, 3) == 0 &&
         posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(&setup.actions, 1, 2) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(&setup.actions, 4) == 0 &&
         posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&setup.attributes, &defaults) == 0 &&
         posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ) == 0;
}

// Waits until the helper hangs the pipe up or the deadline passes.
void await_hang_up(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      // The helper writes nothing; anything readable is drained until the hang-up.
      char drain[64];
      const ssize_t got = ::read(fd, drain, sizeof drain);
      if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
  }
}

}  // namespace

std::shared_ptr<MediaRegistry> start_registry_refresh(const std::vector<std::string>& command,
                                                      std::chrono::milliseconds limit) {
  auto state = std::make_shared<Refresh>();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    state->settle();
    return state;
  }
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  pid_t helper = 0;
  if (!spawn_helper(command, write_end.get(), helper)) {
    state->settle();
    return state;
  }
  write_end.reset();
  try {
    std::thread([state, read_end = std::move(read_end), helper, deadline] {
      pthread_setname_np(pthread_self(), "media-registry");
      await_hang_up(read_end.get(), deadline);
      state->settle();
      // A refresh past its limit still runs to its end, so that its registry serves the next start.
      while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to watch it: nothing waits for it, and it stays a zombie once it ends.
    state->settle();
  }
  return state;
}

std::shared_ptr<MediaRegistry> start_gstreamer_registry_refresh(const std::filesystem::path& helper) {
  return start_registry_refresh({helper.string()}, media_registry_wait_limit);
}

}  // namespace vessmark
