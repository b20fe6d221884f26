// A launcher that replaces itself lets its servers' ports go while the new launcher sets up, and
// takes them back when the new one does not come up. Meanwhile its open connections go on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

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

TEST_F(PortHandOver, TheServerLetsItsPortGoAndTakesItBack) {
  write_text(dist / "index.html", "<h1>live</h1>");
  const std::uint16_t port = start_live();
  RawConnection kept(port);
  const std::string get = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  kept.send(get);
  EXPECT_EQ(kept.read_response().status, 200);

  ASSERT_TRUE(live_server->http()->close_listener());
  // Another process may bind the port now, while the connection that was open goes on.
  const int other = listen_on(port);
  EXPECT_GE(other, 0);
  kept.send(get);
  EXPECT_EQ(kept.read_response().body, "<h1>live</h1>");
  // While the other holds it, the port cannot be taken back.
  EXPECT_FALSE(live_server->http()->reopen_listener());
  ::close(other);

  ASSERT_TRUE(live_server->http()->reopen_listener());
  EXPECT_LT(listen_on(port), 0);
  // Every worker still serves: more requests than workers, one after another.
  for (int i = 0; i < 2 * static_server_workers; ++i) {
    EXPECT_EQ(request(port, "GET", "/index.html").body, "<h1>live</h1>") << i;
  }
  // Twice over is no harm.
  EXPECT_TRUE(live_server->http()->reopen_listener());
  EXPECT_EQ(request(port, "GET", "/index.html").status, 200);
}

}  // namespace
}  // namespace vessmark::test
