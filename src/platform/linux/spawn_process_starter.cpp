#include "platform/linux/spawn_process_starter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/os_error.hpp"
#include "platform/linux/spawn_setup.hpp"
#include "core/thread_name.hpp"

extern char** environ;

namespace vessmark {
namespace {

int prepare(SpawnSetup& setup) {
  if (int error = prepare_plain_child(setup)) return error;
  return posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
}

}  // namespace

SpawnProcessStarter::SpawnProcessStarter() : children_(std::make_shared<Children>()) {}

Status SpawnProcessStarter::start(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return fail("no program to start");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) {
    // A NUL would silently cut the argument short.
    if (argument.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int error = prepare(setup)) return fail(os_error_text(error));
  pid_t pid = 0;
  if (int error = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)) {
    return fail(os_error_text(error));
  }

  {
    std::lock_guard lock(children_->mutex);
    ++children_->running;
  }
  // One short-lived thread per child: waiting for exactly this pid leaves other children of the
  // process (GLib's, for example) to their own owners, which a SIGCHLD handler would not.
  try {
    std::thread([children = children_, pid] {
      name_this_thread("process-waiter");
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(children->mutex);
      --children->running;
      children->reaped.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program runs all the same and stays a zombie after it ends, which is
    // better than reporting a start that happened as a failure.
  }
  return {};
}

bool SpawnProcessStarter::wait_all_reaped(std::chrono::milliseconds limit) const {
  std::unique_lock lock(children_->mutex);
  return children_->reaped.wait_for(lock, limit, [&] { return children_->running == 0; });
}

}  // namespace vessmark
