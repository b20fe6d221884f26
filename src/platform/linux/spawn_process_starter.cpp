#include "platform/linux/spawn_process_starter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/program_vectors.hpp"
#include "platform/linux/spawn_setup.hpp"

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
  if (auto checked = check_arguments(arguments); !checked) return checked;
  std::vector<std::string> texts = arguments;
  auto argv = pointers(texts);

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
      reap_child(pid);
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
