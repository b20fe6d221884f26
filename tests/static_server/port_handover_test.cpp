// A launcher that replaces itself lets its servers' ports go while the new launcher sets up, and
// takes them back when the new one does not come up. Meanwhile its open connections go on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

using PortHandOver = ServerFixture;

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
