/*
 * Connects to Discord's local IPC socket on Unix. The connector tries discord-ipc-0 through
 * discord-ipc-9 in a folder and keeps the first socket whose peer runs as this user. It wraps that
 * socket so that each write or exact read has one deadline for the whole call. Every transfer
 * polls first, then uses a non-blocking call, and retries on interruption or would-block until the
 * deadline.
 */
#include "presence/discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/os_error.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes.
Status wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so EINTR retries still stop at the deadline; under
    // 1 ms left truncates to 0 and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("Discord did not answer in time");
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return {};
    // A zero return is a poll timeout; the next pass then normally finds under a millisecond left
    // and fails.
    if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
  }
}

class UnixDiscordSocket final : public DiscordSocket {
 public:
  UnixDiscordSocket(int fd, std::chrono::milliseconds limit) : fd_(fd), limit_(limit) {}
  // Owns the descriptor: it is closed once on destruction, and copying is deleted so no second
  // owner closes it again.
  ~UnixDiscordSocket() override { ::close(fd_); }
  UnixDiscordSocket(const UnixDiscordSocket&) = delete;
  UnixDiscordSocket& operator=(const UnixDiscordSocket&) = delete;

  Status write_all(std::string_view bytes) override {
    // The deadline covers the whole call, not each send: with a 500 ms limit, all the bytes must
    // go out within 500 ms in total.
    auto deadline = Clock::now() + limit_;
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (auto ready = wait_ready(fd_, POLLOUT, deadline); !ready) return ready;
      // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(os_error_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<std::string> read_exact(std::size_t count) override {
    auto deadline = Clock::now() + limit_;
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
      if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return fail(ready.error());
      ssize_t n = ::recv(fd_, bytes.data() + done, count - done, MSG_DONTWAIT);
      // Zero bytes before count is reached means the peer closed mid-message; the bytes already
      // read are dropped.
      if (n == 0) return fail("Discord closed the connection");
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(os_error_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return bytes;
  }

 private:
  int fd_;
  std::chrono::milliseconds limit_;
};

Result<int> connect_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Using >= leaves room in sun_path for the terminating NUL copied below.
  if (text.size() >= sizeof(address.sun_path)) return fail("socket path too long");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // errno is saved before close, which may overwrite it.
    int saved = errno;
    ::close(fd);
    return fail(os_error_text(saved));
  }
  ucred peer{};
  socklen_t size = sizeof(peer);
  // SO_PEERCRED reports the user of the peer process, so a socket made by another user's process
  // is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return fail("the Discord socket belongs to another user");
  }
  return fd;
}

class UnixDiscordConnector final : public DiscordConnector {
 public:
  UnixDiscordConnector(fs::path folder, std::chrono::milliseconds limit) : folder_(std::move(folder)), limit_(limit) {}

  Result<std::unique_ptr<DiscordSocket>> connect() override {
    // Paths are tried in order; the first that connects and passes the owner check wins, and the
    // texts of earlier failures are dropped.
    for (const auto& path : discord_ipc_socket_paths(folder_)) {
      auto fd = connect_socket(path);
      if (fd) return std::make_unique<UnixDiscordSocket>(*fd, limit_);
    }
    return fail("Couldn't connect to the Discord IPC socket");
  }

 private:
  fs::path folder_;
  std::chrono::milliseconds limit_;
};

}  // namespace

fs::path discord_runtime_dir() {
  // An empty variable counts as unset.
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

std::vector<fs::path> discord_ipc_socket_paths(const fs::path& folder) {
  std::vector<fs::path> paths;
  // This always gives ten candidates, numbered 0 to 9.
  for (int number = 0; number <= 9; ++number) paths.push_back(folder / ("discord-ipc-" + std::to_string(number)));
  return paths;
}

std::shared_ptr<DiscordConnector> make_unix_discord_connector(fs::path folder, std::chrono::milliseconds io_limit) {
  return std::make_shared<UnixDiscordConnector>(std::move(folder), io_limit);
}

}  // namespace vessmark
