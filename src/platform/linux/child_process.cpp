/*
 * Ends children with SIGKILL, sending it to the whole group first when asked, then reaps them with
 * waitpid, retrying only on interruption.
 */
#include "platform/linux/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace vessmark {

void kill_child(pid_t child, bool group) {
  if (group) ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
}

void reap_child(pid_t child) {
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void end_child(pid_t child, bool group) {
  kill_child(child, group);
  reap_child(child);
}

}  // namespace vessmark
