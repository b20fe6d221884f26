#pragma once
// Waits on many sockets at once from one thread: the world prober watches every name query and
// every connection attempt in flight through one of these. Each system has its own backend; the
// build links the one of the system it builds for.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.hpp"

namespace vessmark {

class SocketPoller {
 public:
  struct Ready {
    std::uint64_t tag = 0;
    bool readable = false;  // also when the socket failed or was hung up
    bool writable = false;
  };

  virtual ~SocketPoller() = default;

  // Watches `socket` for what is asked, reporting it with `tag` (any value but the largest); for a
  // socket already watched, what is asked changes. The poller's thread.
  virtual Status watch(int socket, std::uint64_t tag, bool readable, bool writable) = 0;
  // Stops watching `socket`; call it before the socket is closed. (A copy held by another process,
  // a child started meanwhile, would otherwise go on reporting under the old tag.) The poller's
  // thread.
  virtual void forget(int socket) = 0;
  // Waits until a watched socket is ready, wake() was called or `timeout` has passed (none: no
  // limit), and writes what is ready into `ready`: returns how many, 0 when woken, timed out or
  // interrupted; an error when this poller cannot wait. The poller's thread.
  virtual Result<std::size_t> wait(std::span<Ready> ready, std::optional<std::chrono::nanoseconds> timeout) = 0;
  // Makes the wait in progress, or else the next one, return at once. Any thread.
  virtual void wake() = 0;
};

// The system's poller. Throws std::system_error when it cannot be made.
std::unique_ptr<SocketPoller> make_socket_poller();

}  // namespace vessmark
