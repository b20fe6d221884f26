#pragma once
// The socket poller on Linux: one epoll set, and an eventfd that wakes its wait.
#include <sys/epoll.h>

#include <vector>

#include "core/file_descriptor.hpp"
#include "platform/socket_poller.hpp"

namespace vessmark {

class EpollSocketPoller final : public SocketPoller {
 public:
  // Throws std::system_error when the epoll set or the eventfd cannot be made.
  EpollSocketPoller();

  Status watch(int socket, std::uint64_t tag, bool readable, bool writable) override;
  void forget(int socket) override;
  Result<std::size_t> wait(std::span<Ready> ready, std::optional<std::chrono::nanoseconds> timeout) override;
  void wake() override;

 private:
  int wait_for_events(int capacity, std::optional<std::chrono::nanoseconds> timeout);

  FileDescriptor epoll_;
  FileDescriptor wake_;
  std::vector<epoll_event> events_;
  // epoll_pwait2 waits to the nanosecond, but an older kernel or a container's seccomp profile
  // refuses it; once refused, epoll_wait (whole milliseconds) is used from then on.
  bool pwait2_refused_ = false;
};

}  // namespace vessmark
