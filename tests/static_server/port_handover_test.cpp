// A launcher that replaces itself lends its servers' listening sockets to the new launcher, which
// serves on them, and accepts on them again when the new one does not come up. The ports are never
// free in between, and the old launcher's open connections go on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "static_server/lent_listeners.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

// A listener on 127.0.0.1:port, as another process would bind it; -1 when the port is taken.
int listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The socket inodes among `pid`'s descriptors ("socket:[123]" links in /proc).
std::set<std::string> sockets_of(const std::string& pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", error)) {
    const auto target = fs::read_symlink(entry.path(), error);
    if (!error && target.native().starts_with("socket:")) inodes.insert(target.native());
  }
  return inodes;
}

// The socket inodes of this process whose own end is 127.0.0.1:port: the server's listener and
// the server's end of each accepted connection.
std::set<std::string> server_sockets(std::uint16_t port) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    const auto target = fs::read_symlink(entry.path(), error);
    if (error || !target.native().starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().native());
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0 && own.sin_family == AF_INET &&
        ntohs(own.sin_port) == port) {
      inodes.insert(target.native());
    }
  }
  return inodes;
}

using PortHandOver = ServerFixture;

// A program the launcher starts (the web engine's processes among them) that kept the listener
// would hold the port after the launcher has ended, and the launcher that replaces it could not
// take the port.
TEST_F(PortHandOver, NoProgramTheLauncherStartsKeepsTheServersSockets) {
  write_text(dist / "index.html", "<h1>live</h1>");
  const std::uint16_t port = start_live();
  RawConnection kept(port);
  kept.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  ASSERT_EQ(kept.read_response().status, 200);
  const auto held = server_sockets(port);
  ASSERT_GE(held.size(), 2u) << "the listener and the accepted connection";

  // posix_spawn passes on every descriptor not marked close-on-exec, as a plain fork and exec does.
  const char* arguments[] = {"/bin/sleep", "600", nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, arguments[0], nullptr, nullptr, const_cast<char* const*>(arguments), environ), 0);
  // The child's descriptors are its own once it has run its program; until then /proc shows the
  // copies made at the fork, so wait for the exec.
  std::string program;
  for (int i = 0; i < 20000 && program != "sleep\n"; ++i) {
    program = read_text("/proc/" + std::to_string(child) + "/comm");
    if (program != "sleep\n") ::usleep(1000);
  }
  const auto inherited = sockets_of(std::to_string(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(program, "sleep\n");
  for (const auto& inode : held) EXPECT_FALSE(inherited.contains(inode)) << inode;
}

// A listening socket given to a second server through the environment, as the old launcher lends
// it to the new one, together with the variable that named it.
constexpr const char* lent_variable = "VESSMARK_TEST_LENT_LISTENERS";

int descriptor_flags(int fd) { return ::fcntl(fd, F_GETFD); }

// The old launcher's server stops accepting while its listener is lent, and never closes it, so no
// other process can take the port; the new launcher serves on it meanwhile; when the new one ends,
// the old one accepts on the same socket again. A connection it had open goes on throughout.
TEST_F(PortHandOver, TheServerLendsItsListenerAndAcceptsAgain) {
  write_text(dist / "index.html", "<h1>old</h1>");
  const fs::path new_dist = root / "new-dist";
  write_text(new_dist / "index.html", "<h1>new</h1>");
  const auto new_channel =
      create_client_channel(nullptr, "live", root / "client-new", new_dist, "bundled", std::nullopt);
  const std::uint16_t port = start_live();
  const std::string get = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  RawConnection kept(port);
  kept.send(get);
  ASSERT_EQ(kept.read_response().body, "<h1>old</h1>");
  EXPECT_TRUE(live_server->http()->accepting());

  ASSERT_TRUE(live_server->http()->pause_accepting());
  EXPECT_FALSE(live_server->http()->accepting());
  EXPECT_LT(listen_on(port), 0) << "the port must stay taken while it is lent";
  kept.send(get);
  EXPECT_EQ(kept.read_response().body, "<h1>old</h1>");

  // The new launcher: the descriptor (its own copy, as an inherited one would be) is named in the
  // environment, taken from it, and used instead of a bind.
  const int lent = ::dup(live_server->http()->listener_descriptor());
  ASSERT_GE(lent, 3);
  ASSERT_EQ(::setenv(lent_variable, std::to_string(lent).c_str(), 1), 0);
  take_lent_listeners_from_environment(lent_variable);
  EXPECT_EQ(std::getenv(lent_variable), nullptr);
  EXPECT_TRUE(descriptor_flags(lent) & FD_CLOEXEC) << "nothing the new launcher starts may inherit it";
  {
    auto successor = StaticServer::start(new_channel->current, port, bridge, "live");
    ASSERT_TRUE(successor);
    EXPECT_EQ((*successor)->port(), port);
    // Every new connection reaches the new launcher: the paused one takes none of them.
    for (int i = 0; i < 2 * static_server_workers; ++i) {
      EXPECT_EQ(request(port, "GET", "/index.html").body, "<h1>new</h1>") << i;
    }
    kept.send(get);
    EXPECT_EQ(kept.read_response().body, "<h1>old</h1>");
  }
  // The new launcher has ended (its copy closed): the port is still not free.
  EXPECT_LT(descriptor_flags(lent), 0);
  EXPECT_LT(listen_on(port), 0);

  ASSERT_TRUE(live_server->http()->resume_accepting());
  EXPECT_TRUE(live_server->http()->accepting());
  // Every worker still serves: more requests than workers, one after another.
  for (int i = 0; i < 2 * static_server_workers; ++i) {
    EXPECT_EQ(request(port, "GET", "/index.html").body, "<h1>old</h1>") << i;
  }
  // Twice over is no harm, and a pause can follow again.
  EXPECT_TRUE(live_server->http()->resume_accepting());
  EXPECT_EQ(request(port, "GET", "/index.html").status, 200);
  ASSERT_TRUE(live_server->http()->pause_accepting());
  ASSERT_TRUE(live_server->http()->resume_accepting());
  EXPECT_EQ(request(port, "GET", "/index.html").body, "<h1>old</h1>");
}

// Connections that arrive while no one accepts wait in the listener's backlog and are answered
// once the server accepts again.
TEST_F(PortHandOver, ConnectionsThatCameWhilePausedAreAnsweredOnResume) {
  write_text(dist / "index.html", "<h1>old</h1>");
  const std::uint16_t port = start_live();
  ASSERT_TRUE(live_server->http()->pause_accepting());
  const std::string get = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port));
    waiting.back()->send(get);
  }
  ASSERT_TRUE(live_server->http()->resume_accepting());
  for (auto& connection : waiting) EXPECT_EQ(connection->read_response().body, "<h1>old</h1>");
}

// What the environment may name that is no listener of ours: each is left alone (not used, not
// closed, not changed), and the server binds as usual.
TEST_F(PortHandOver, ANamedDescriptorThatIsNoLoopbackListenerIsRefused) {
  write_text(dist / "index.html", "<h1>old</h1>");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int file = ::open((root / "plain").c_str(), O_RDWR | O_CREAT, 0600);
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  const int bound_only = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(bound_only, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  const int any_address = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(any_address, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(any_address, 4), 0);
  const int ipv6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr = in6addr_loopback;
  const bool has_ipv6 =
      ::bind(ipv6, reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6) == 0 && ::listen(ipv6, 4) == 0;
  const int unix_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const int closed = ::dup(file);
  ::close(closed);

  const std::pair<std::string, int> cases[] = {
      {"a pipe", pipe_ends[0]},
      {"a file", file},
      {"a UDP socket", udp},
      {"a TCP socket that does not listen", bound_only},
      {"a listener on every address", any_address},
      {"an unbound unix socket", unix_socket},
      {"a closed number", closed},
      {"standard output", 1},
  };
  for (const auto& [name, fd] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(loopback_listener_port(fd));
    const int flags = descriptor_flags(fd);
    ASSERT_EQ(::setenv(lent_variable, std::to_string(fd).c_str(), 1), 0);
    take_lent_listeners_from_environment(lent_variable);
    EXPECT_EQ(std::getenv(lent_variable), nullptr);
    EXPECT_EQ(descriptor_flags(fd), flags);
  }
  if (has_ipv6) {
    EXPECT_FALSE(loopback_listener_port(ipv6));
  }
  for (const char* text : {"", "x", "4x", "-5", ",", "99999999999999999999"}) {
    ASSERT_EQ(::setenv(lent_variable, text, 1), 0);
    take_lent_listeners_from_environment(lent_variable);
    EXPECT_EQ(std::getenv(lent_variable), nullptr) << text;
  }
  // Nothing was kept: a server binds as it always does.
  EXPECT_GT(start_live(), 0);
  EXPECT_EQ(request(live_server->port(), "GET", "/index.html").body, "<h1>old</h1>");
  for (int fd : {pipe_ends[0], pipe_ends[1], file, udp, bound_only, any_address, ipv6, unix_socket}) ::close(fd);
}

// A loopback listener on another port than the server's is not used for it, and is closed once the
// servers have started.
TEST_F(PortHandOver, AListenerOnAnotherPortIsNotUsed) {
  write_text(dist / "index.html", "<h1>old</h1>");
  const int other = listen_on(0);
  ASSERT_GE(other, 0);
  const auto other_port = loopback_listener_port(other);
  ASSERT_TRUE(other_port);
  const int taken = listen_on(0);
  const auto wanted = loopback_listener_port(taken);
  ASSERT_TRUE(wanted);
  ::close(taken);
  ASSERT_EQ(::setenv(lent_variable, (std::to_string(other) + "," + std::to_string(other)).c_str(), 1), 0);
  take_lent_listeners_from_environment(lent_variable);
  auto server = StaticServer::start(live->current, *wanted, bridge, "live");
  ASSERT_TRUE(server);
  EXPECT_NE(loopback_listener_port((*server)->http()->listener_descriptor()), other_port);
  EXPECT_EQ(descriptor_flags(other) & FD_CLOEXEC, FD_CLOEXEC);
  drop_lent_listeners();
  EXPECT_LT(descriptor_flags(other), 0);
  EXPECT_FALSE(take_lent_listener(*other_port));
}

}  // namespace
}  // namespace vessmark::test
