// Handing descriptors on, on Linux: close-on-exec keeps a descriptor from the programs this process
// starts, and execve runs another program in this process's place with the lent descriptors made
// inheritable for that one start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.hpp"
#include "platform/handle_handover.hpp"
#include "platform/linux/program_vectors.hpp"

namespace vessmark {

Status keep_from_started_programs(int handle) {
  const int flags = ::fcntl(handle, F_GETFD);
  if (flags < 0 || ::fcntl(handle, F_SETFD, flags | FD_CLOEXEC) != 0) return fail(os_error_text(errno));
  return {};
}

Status replace_this_process(const std::vector<std::string>& arguments, const LentSockets& lent) {
  if (auto checked = check_arguments(arguments); !checked) return checked;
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
  return fail(os_error_text(error));
}

}  // namespace vessmark
