// Sockets on Linux: SOCK_CLOEXEC at socket() and accept4(), sendmsg with MSG_NOSIGNAL, and the
// socket options that tell what a descriptor is (SO_DOMAIN, SO_PROTOCOL, SO_ACCEPTCONN).
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

namespace vessmark {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// True only when getsockopt succeeds, fills a whole int and that int equals `wanted`; any failure
// counts as a mismatch.
bool option_is(int socket, int level, int name, int wanted) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(socket, level, name, &value, &size) == 0 && size == sizeof value && value == wanted;
}

}  // namespace

std::expected<FileDescriptor, std::error_code> open_socket(int family, int type, int protocol) {
  // Close-on-exec is set at creation, so no program started meanwhile inherits the socket, and
  // non-blocking so that no call can hold the caller.
  FileDescriptor socket(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
  if (!socket) return std::unexpected(last_error());
  return socket;
}

Accepted accept_connection(int listener) {
  using Outcome = Accepted::Outcome;
  // Only EINTR is retried; every other errno ends the call with an outcome the caller can act on.
  while (true) {
    FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection) return {Outcome::taken, std::move(connection)};
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return {Outcome::none_waiting, {}};
      // A connection that went away before it was taken, or whose network failed meanwhile.
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case ENONET:
      case ENOPROTOOPT:
      case EOPNOTSUPP:
        return {Outcome::connection_lost, {}};
      // Hitting the process or system descriptor limit is kept apart from a broken listener, since
      // the listener still works once handles are freed.
      case EMFILE:
      case ENFILE:
        return {Outcome::out_of_handles, {}};
      case ENOBUFS:
      case ENOMEM:
        return {Outcome::out_of_memory, {}};
      // Any other errno, such as EBADF or EINVAL, means the listener itself is unusable.
      default:
        return {Outcome::listener_failed, {}};
    }
  }
}

std::expected<std::size_t, std::error_code> send_pieces(int socket, std::span<const std::span<const char>> pieces,
                                                       bool more) {
  // On the stack: a server sends this way for every answer.
  std::array<iovec, max_pieces_per_send> vectors;
  std::size_t count = 0;
  for (const auto piece : pieces) {
    // Empty pieces take no slot, and pieces beyond max_pieces_per_send are not sent; the byte
    // count returned tells the caller how much went out. For example, the pieces "ab", "" and
    // "cde" give 2 vectors and at most 5 bytes.
    if (count == vectors.size()) break;
    if (!piece.empty()) vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = count;
  while (true) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT keeps the call
    // from blocking whatever the descriptor's mode, so a short count is normal. MSG_MORE asks TCP
    // to hold back a partial segment because more data follows.
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::optional<std::size_t> connections_waiting(int listener) {
  // For a listening socket the system reports its queue's length where a connection's unacknowledged
  // segments would be.
  tcp_info info{};
  socklen_t size = sizeof info;
  // Fails for a socket that is not TCP and for a TCP socket that does not listen.
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_LISTEN) {
    return std::nullopt;
  }
  return info.tcpi_unacked;
}

std::optional<std::uint16_t> loopback_listener_port(int socket) {
  if (socket < 0) return std::nullopt;
  struct stat facts {};
  // Checking the descriptor type first keeps a number that names a file or pipe out of the socket
  // checks below.
  if (::fstat(socket, &facts) != 0 || !S_ISSOCK(facts.st_mode)) return std::nullopt;
  if (!option_is(socket, SOL_SOCKET, SO_DOMAIN, AF_INET) || !option_is(socket, SOL_SOCKET, SO_TYPE, SOCK_STREAM) ||
      !option_is(socket, SOL_SOCKET, SO_PROTOCOL, IPPROTO_TCP) || !option_is(socket, SOL_SOCKET, SO_ACCEPTCONN, 1)) {
    return std::nullopt;
  }
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &size) != 0 || size != sizeof own ||
      own.sin_family != AF_INET || own.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || own.sin_port == 0) {
    return std::nullopt;
  }
  // Converted from network byte order: the bytes 0x1F 0x90 give port 8080.
  return ntohs(own.sin_port);
}

}  // namespace vessmark
