/*
 * Implements the single-instance channel on a Unix socket. claim_instance and reclaim_instance
 * take an exclusive flock on a lock file in the private folder, then try to connect to the socket.
 * If a listener of the same user answers, the later launch writes its encoded frame and waits for
 * a one-byte acknowledgement. Otherwise any stale socket is unlinked, a new one is bound with mode
 * 0600, and a UnixInstanceListener starts. Its thread polls the listening socket together with a
 * wake pipe and serves one connection at a time; destroying it signals the pipe, joins the thread
 * and removes the socket only if it is still its own.
 */
#include "platform/linux/unix_instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "platform/linux/unix_socket.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* socket_name = "instance.sock";
constexpr const char* lock_name = "instance.lock";

void warn(const std::string& text) { std::cerr << "vessmark: single-instance channel: " << text << '\n'; }

// Whole milliseconds until the deadline, truncated, and never below 1, so a spent deadline still
// gives each later call a positive limit: a deadline passed by 5 ms yields 1 ms.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Octal text of permission bits, one digit per three bits from shift 6 down to 0: mode 0750 gives
// digits 7, 5, 0 and the text "0750".
std::string mode_text(mode_t mode) {
  std::string text = "0";
  for (int shift = 6; shift >= 0; shift -= 3) text += static_cast<char>('0' + ((mode >> shift) & 7));
  return text;
}

// The path is copied with its terminating NUL, so a path of sizeof sun_path bytes or more would
// leave no room for it and fails, as does an empty one.
Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    return fail("the socket path " + text + " is too long");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The user comes from the kernel's SO_PEERCRED record for the connection, not from anything the
// peer sends.
Result<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return fail(os_error_text(errno));
  return peer.uid;
}

// The connection to the launch listening at `path`, or nothing when no launch listens there (no
// socket, or a socket left behind by a launch that ended).
Result<std::optional<FileDescriptor>> connect_listener(const fs::path& path, std::chrono::milliseconds limit) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(os_error_text(errno));
  // Bounds a connect to a listener whose queue is full.
  const auto count = limit.count();
  // Splits the limit into seconds and microseconds: 3000 ms gives 3 s and 0 µs, 1500 ms gives 1 s
  // and 500000 µs.
  const timeval bound{.tv_sec = static_cast<time_t>(count / 1000), .tv_usec = static_cast<suseconds_t>(count % 1000 * 1000)};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) return fail(os_error_text(errno));
  // ENOENT (no socket file) and ECONNREFUSED (a file nobody listens on) both mean no launch is
  // running, so the caller may take the socket over; any other error, including a full queue,
  // fails instead of leading to a second listener.
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOENT || errno == ECONNREFUSED) return std::optional<FileDescriptor>();
    return fail("cannot reach the running launch at " + path.native() + ": " + os_error_text(errno));
  }
  auto uid = peer_uid(fd.get());
  if (!uid) return std::unexpected(uid.error());
  // Checked against the effective user, so a listener run by someone else is refused before the
  // message is written to it.
  if (*uid != ::geteuid()) return fail("the socket " + path.native() + " belongs to another user");
  return std::optional<FileDescriptor>(std::move(fd));
}

// One deadline covers the whole exchange: the write gets the full limit and the acknowledgement
// read gets only what is left, at least 1 ms.
Status hand_over(int fd, const std::string& frame, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (auto sent = write_all(fd, frame, limit); !sent) return fail("handing over failed: " + sent.error());
  auto ack = read_exact(fd, 1, left_until(deadline));
  if (!ack) return fail("the running launch did not acknowledge: " + ack.error());
  if (*ack != std::string(1, instance_ack)) return fail("the running launch answered with an unknown byte");
  return {};
}

// Owns the listening socket and a wake pipe; its thread is the only caller of the handler.
class UnixInstanceListener final : public InstanceListener {
 public:
  UnixInstanceListener(FileDescriptor listening, fs::path path, struct stat identity, FileDescriptor wake_read,
                       FileDescriptor wake_write, InstanceMessageHandler handler, InstanceChannelOptions options)
      : listening_(std::move(listening)),
        path_(std::move(path)),
        identity_(identity),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        handler_(std::move(handler)),
        options_(options),
        thread_([this] { listen(); }) {}

  // The byte on the wake pipe makes poll return in listen, which then ends; EINTR is retried so
  // the join below cannot wait forever. A serve already running finishes before the join returns.
  ~UnixInstanceListener() override {
    const char stop = 1;
    while (::write(wake_write_.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Only the socket this launch made: a later launch may already have replaced it.
    struct stat now {};
    // Compared with the device and inode recorded right after bind.
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == identity_.st_dev && now.st_ino == identity_.st_ino) {
      ::unlink(path_.c_str());
    }
  }

 private:
  // Polls without a timeout. Connections are served one after another on this thread, so a slow
  // peer holds others back for up to the time limit.
  void listen() {
    name_this_thread("instance-listen");
    while (true) {
      pollfd entries[2] = {{.fd = listening_.get(), .events = POLLIN, .revents = 0},
                           {.fd = wake_read_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        warn("stopped listening: " + os_error_text(errno));
        return;
      }
      // The wake pipe is checked first, so a stop is honoured even when a connection is also
      // waiting.
      if (entries[1].revents != 0) return;
      if (entries[0].revents == 0) continue;
      FileDescriptor peer(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;  // the peer gave up before it was accepted
      if (auto served = serve(peer.get()); !served) warn(served.error());
    }
  }

  // The peer's user is checked first, and header, payload and acknowledgement share one deadline.
  // The acknowledgement goes out before the handler runs, so the later launch can end while the
  // message is handled; a handler exception is reported and listening goes on.
  Status serve(int fd) {
    auto uid = peer_uid(fd);
    if (!uid) return std::unexpected(uid.error());
    if (*uid != options_.peer_uid) return fail("refused a peer of user " + std::to_string(*uid));
    const auto deadline = Clock::now() + options_.time_limit;
    auto header = read_exact(fd, instance_frame_header_size, options_.time_limit);
    if (!header) return fail("no message from the later launch: " + header.error());
    const std::size_t length = instance_frame_length(*header);
    // The length is checked before the payload is read, so a header claiming a huge size never
    // makes read_exact allocate it.
    if (length > instance_frame_limit) {
      return fail("refused a message of " + std::to_string(length) + " bytes (the limit is " +
                  std::to_string(instance_frame_limit) + ")");
    }
    auto payload = read_exact(fd, length, left_until(deadline));
    if (!payload) return fail("no message from the later launch: " + payload.error());
    auto message = decode_instance_payload(*payload);
    if (!message) return std::unexpected(message.error());
    if (auto acked = write_all(fd, std::string(1, instance_ack), left_until(deadline)); !acked) {
      return fail("the later launch left before its acknowledgement: " + acked.error());
    }
    try {
      handler_(std::move(*message));
    } catch (const std::exception& error) {
      return fail(std::string("the handler failed: ") + error.what());
    }
    return {};
  }

  FileDescriptor listening_;
  fs::path path_;
  struct stat identity_;
  FileDescriptor wake_read_;
  FileDescriptor wake_write_;
  InstanceMessageHandler handler_;
  InstanceChannelOptions options_;
  std::thread thread_;  // last: starts once everything it reads is in place
};

// Replaces whatever is at `path`: the caller holds the lock and found nobody listening there.
Result<std::unique_ptr<InstanceListener>> start_listening(const fs::path& path, InstanceMessageHandler handler,
                                                          InstanceChannelOptions options) {
  // bind fails on an existing path, so a socket left by an earlier launch is removed first; the
  // caller's lock keeps another launch from doing the same meanwhile.
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("cannot remove the stale socket " + path.native() + ": " + os_error_text(errno));
  }
  FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) return fail(os_error_text(errno));
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail("cannot make the socket " + path.native() + ": " + os_error_text(errno));
  }
  struct stat identity {};
  // identity is taken here for the destructor's check; on any failure the freshly bound file is
  // unlinked so no dead socket stays behind.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &identity) != 0 || ::listen(listening.get(), 16) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail("cannot listen on " + path.native() + ": " + os_error_text(error));
  }
  int wake[2];
  // Close-on-exec keeps programs this process starts from holding the pipe's ends.
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(os_error_text(error));
  }
  return std::make_unique<UnixInstanceListener>(std::move(listening), path, identity, FileDescriptor(wake[0]),
                                                FileDescriptor(wake[1]), std::move(handler), options);
}

// A leading dot is refused, so "." and ".." cannot name the folder; "my.app-1" passes, "a/b" fails
// at '/'.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

// A relative XDG_RUNTIME_DIR is ignored. The /tmp name carries the effective user id, so "app"
// under uid 1000 becomes /tmp/app-1000 and users do not collide.
Result<fs::path> instance_channel_folder(std::string_view app_id) {
  if (!plain_name(app_id)) return fail("the application id " + std::string(app_id) + " is not a plain name");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / app_id;
  return fs::path("/tmp") / (std::string(app_id) + "-" + std::to_string(::geteuid()));
}

Status prepare_private_folder(const fs::path& folder) {
  const std::string& name = folder.native();
  struct stat facts {};
  // lstat judges a symbolic link as itself, which then fails the folder test instead of being
  // followed.
  if (::lstat(name.c_str(), &facts) != 0) {
    if (errno != ENOENT) return fail("cannot inspect " + name + ": " + os_error_text(errno));
    // EEXIST means another launch created the folder between the lstat and here; it is then
    // inspected like any found folder.
    if (::mkdir(name.c_str(), 0700) == 0) {
      // The creation mask may have taken the owner's own rights; nobody else can have changed it.
      if (::chmod(name.c_str(), 0700) != 0) return fail("cannot set the mode of " + name + ": " + os_error_text(errno));
    } else if (errno != EEXIST) {
      return fail("cannot create " + name + ": " + os_error_text(errno));
    }
    // Whoever made it, it is judged as found.
    if (::lstat(name.c_str(), &facts) != 0) return fail("cannot inspect " + name + ": " + os_error_text(errno));
  }
  if (!S_ISDIR(facts.st_mode)) return fail(name + " is not a folder");
  if (facts.st_uid != ::geteuid()) return fail(name + " belongs to another user");
  // Any group or other bit fails: mode 0750 is refused with "mode 0750".
  if ((facts.st_mode & 0077) != 0) {
    return fail(name + " is open to other users (mode " + mode_text(facts.st_mode & 0777) + ")");
  }
  return {};
}

namespace {

// Held until this launch listens or has handed over, so two launches that find no listener at once
// cannot both replace the socket and listen.
Result<FileDescriptor> lock_channel(const fs::path& folder) {
  if (auto ready = prepare_private_folder(folder); !ready) return std::unexpected(ready.error());
  const fs::path lock_path = folder / lock_name;
  // O_NOFOLLOW refuses a symbolic link at the lock path. flock waits without a time limit and is
  // retried on EINTR; the lock lasts until the returned descriptor closes.
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail("cannot open " + lock_path.native() + ": " + os_error_text(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail("cannot lock " + lock_path.native() + ": " + os_error_text(errno));
  }
  return lock;
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> claim_instance(const fs::path& folder, const InstanceMessage& message,
                                                         InstanceMessageHandler handler,
                                                         InstanceChannelOptions options) {
  // Encoding comes before locking, so a message that cannot be framed fails without waiting on
  // another launch's lock.
  auto frame = encode_instance_frame(message);
  if (!frame) return std::unexpected(frame.error());
  auto lock = lock_channel(folder);
  if (!lock) return std::unexpected(lock.error());
  const fs::path path = folder / socket_name;
  auto running = connect_listener(path, options.time_limit);
  if (!running) return std::unexpected(running.error());
  if (*running) {
    if (auto handed = hand_over(running->value().get(), *frame, options.time_limit); !handed) {
      return std::unexpected(handed.error());
    }
    // An empty listener tells the caller its message was handed over; the lock is released as this
    // function returns.
    return std::unique_ptr<InstanceListener>();
  }
  return start_listening(path, std::move(handler), options);
}

Result<std::unique_ptr<InstanceListener>> reclaim_instance(const fs::path& folder, InstanceMessageHandler handler,
                                                           InstanceChannelOptions options) {
  auto lock = lock_channel(folder);
  if (!lock) return std::unexpected(lock.error());
  const fs::path path = folder / socket_name;
  auto running = connect_listener(path, options.time_limit);
  if (!running) return std::unexpected(running.error());
  // Here a live listener is an error instead of a handover target, since nothing is handed over.
  if (*running) return fail("another launch of the launcher runs now");
  return start_listening(path, std::move(handler), options);
}

}  // namespace vessmark
