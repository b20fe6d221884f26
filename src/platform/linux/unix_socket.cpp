#include "platform/linux/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/os_error.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

timeval to_timeval(std::chrono::milliseconds limit) {
  const auto count = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
  return timeval{.tv_sec = static_cast<time_t>(count / 1000), .tv_usec = static_cast<suseconds_t>(count % 1000 * 1000)};
}

// Waits until the socket is ready for `events` or the deadline passes. SO_RCVTIMEO/SO_SNDTIMEO bound
// each single call; this bounds the whole read or write, so a peer that trickles one byte at a time
// cannot stretch it without end. The socket is asked at least once, even when the time is already
// spent: what the peer has sent (or room it has made) is taken however late this thread gets to it.
Status wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
    if (ready == 0 && left.count() <= 0) return fail(os_error_text(ETIMEDOUT));
  }
}

}  // namespace

Result<FileDescriptor> connect_unix_socket(const std::filesystem::path& path, std::chrono::milliseconds io_limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return fail(os_error_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(os_error_text(errno));
  const timeval limit = to_timeval(io_limit);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return fail(os_error_text(errno));
  }
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }

  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return fail(os_error_text(errno));
  if (peer.uid != ::getuid()) return fail("the socket " + text + " belongs to another user");
  return fd;
}

Status write_all(int fd, std::string_view bytes, std::chrono::milliseconds io_limit) {
  const auto deadline = Clock::now() + io_limit;
  while (!bytes.empty()) {
    if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return ready;
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::string> read_exact(int fd, std::size_t count, std::chrono::milliseconds io_limit) {
  const auto deadline = Clock::now() + io_limit;
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
    const ssize_t received = ::recv(fd, bytes.data() + done, count - done, 0);
    if (received == 0) return fail("the peer closed the connection");
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(received);
  }
  return bytes;
}

}  // namespace vessmark
