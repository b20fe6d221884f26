// The local server against clients that mean harm: links and odd files in the client folder,
// body framings that two readers could read differently, bodies that stall or break off, floods
// of idle connections and slow readers of a large file.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "core/os_error.hpp"
#include "fixtures/ways_out.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;

// The process's resident memory in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class HostileClientsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    testing::lay_out_ways_out(root, dist, "<h1>live</h1>");
    port = start_live();
  }

  std::string with_port(std::string text, std::uint16_t to) const {
    for (std::size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(to));
    for (std::size_t at; (at = text.find("{token}")) != std::string::npos;) text.replace(at, 7, bridge->token);
    return text;
  }

  std::unique_ptr<StaticServer> start_with(HttpServerOptions options) {
    auto server = StaticServer::start(beta->current, 0, bridge, "beta", options);
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
  }

  // Runs `send` while `server` takes no connection, then lets it take them again: what `send` sent
  // is already waiting in the socket when the server's clock for its connection starts, so only
  // what the client leaves unsent (or unread) can meet the server's limit, however slow the
  // machine is to get the request out.
  template <class Send>
  static void sent_before_accepted(StaticServer& server, Send send) {
    ASSERT_TRUE(server.http()->pause_accepting());
    send();
    ASSERT_TRUE(server.http()->resume_accepting());
  }

  std::uint16_t port = 0;
};

TEST_F(HostileClientsTest, AnswersRawRequestsByTheFileRuleAndTheFramingRule) {
  const std::string host = "Host: 127.0.0.1:{port}\r\nConnection: close\r\n";
  const std::string log = "POST /launcher/log HTTP/1.1\r\n" + host + "x-kvo-launcher: {token}\r\n";
  const std::string batch = "{\"lines\":[]}";
  const std::string chunk = "c\r\n" + batch + "\r\n0\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      // Canonical path inside the canonical folder.
      {"absolute link inside", "GET /absolute-inside.html HTTP/1.1\r\n" + host + "\r\n", 200, "<h1>live</h1>"},
      {"link out and back in", "GET /round-trip.js HTTP/1.1\r\n" + host + "\r\n", 200, "app"},
      {"folder link inside", "GET /linked-folder/app.js HTTP/1.1\r\n" + host + "\r\n", 200, "app"},
      {"link out", "GET /outside.txt HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
      {"absolute link out", "GET /absolute-outside.txt HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
      {"dot-dot", "GET /../secret.txt HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
      {"encoded dot-dot", "GET /assets/%2e%2E/%2e%2e/secret.txt HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
      {"folder link out", "GET /up/secret.txt HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
      {"FIFO", "GET /pipe.js HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
      // Exactly one "chunked" coding, or the request is refused and the connection closed.
      {"chunked", log + "Transfer-Encoding: chunked\r\n\r\n" + chunk, 200, "{\"ok\":true}"},
      {"chunked, identity", log + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunk, 400, ""},
      {"identity, chunked", log + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunk, 400, ""},
      {"xchunked", log + "Transfer-Encoding: xchunked\r\n\r\n" + chunk, 400, ""},
      {"gzip", log + "Transfer-Encoding: gzip\r\n\r\n" + chunk, 400, ""},
      {"two codings headers", log + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, 400,
       ""},
      {"coding and length", log + "Transfer-Encoding: xchunked\r\nContent-Length: 12\r\n\r\n" + batch, 400, ""},
      // A refused screenshot name is answered before the body, instead of "100 Continue".
      {"bad name, expecting to continue",
       "POST /launcher/screenshot?name=shot.jpg HTTP/1.1\r\n" + host +
           "x-kvo-launcher: {token}\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n",
       400, "{\"error\":\"bad file name\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port);
    connection.send(with_port(c.request, port));
    RawResponse response = connection.read_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // Nothing after the answer: no smuggled request is answered, the connection ends.
    EXPECT_TRUE(connection.closed_by_peer());
  }
}

TEST_F(HostileClientsTest, InvitesABodyOnlyForARequestThatPassedEveryCheckBeforeIt) {
  const std::string expecting = "Expect: 100-continue\r\nContent-Length: 12\r\n\r\n";
  const std::string token = "x-kvo-launcher: {token}\r\n";
  const struct {
    const char* name;
    std::string head;
    int status;  // 100: invited
  } cases[] = {
      {"wrong host", "POST /launcher/log HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + token + expecting, 421},
      {"no token", "POST /launcher/log HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + expecting, 403},
      {"wrong token",
       "POST /launcher/log HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nx-kvo-launcher: nope\r\n" + expecting, 403},
      {"no route", "POST /launcher/nothing HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + token + expecting, 404},
      {"a route that reads no body",
       "POST /launcher/switch-world HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + token + expecting, 400},
      {"a file", "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + token + expecting, 200},
      {"a log batch", "POST /launcher/log HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + token + expecting, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port);
    connection.send(with_port(c.head, port));
    // A refused client gets its answer at once (the read would give up after 10 s), not an
    // invitation to upload.
    const RawResponse first = connection.read_response();
    EXPECT_EQ(first.status, c.status);
    if (first.status != 100) {
      EXPECT_TRUE(connection.closed_by_peer());
      continue;
    }
    connection.send("{\"lines\":[]}");
    EXPECT_EQ(connection.read_response().status, 200);
  }
}

TEST_F(HostileClientsTest, AReaderTimedOutMidFileCannotKillTheProcess) {
  // As in a process that does not ignore SIGPIPE, which the launcher need not.
  struct DefaultPipeSignal {
    void (*before)(int) = std::signal(SIGPIPE, SIG_DFL);
    ~DefaultPipeSignal() { std::signal(SIGPIPE, before); }
  } pipe_signal;
  write_text(dist / "big.bin", std::string(16u << 20, 'b'));
  HttpServerOptions options;
  // Only the stalled reading meets the limit: the request is in the socket before the server takes
  // the connection.
  options.request_time_limit = 2s;
  auto server = start_with(options);
  const std::string get = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    // It takes the head, then nothing more: the server gives up on it mid-file.
    int fd = -1;
    sent_before_accepted(*server, [&] {
      fd = connect_loopback(server->port(), 4096);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    });
    ASSERT_GE(fd, 0);
    char head[256];
    ASSERT_GT(receive(fd, head, sizeof(head)), 0);
    // The server gives up on it and closes its side.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server->open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server->open_connections(), 0u);
    ::close(fd);
  }
  // Still alive, and still serving.
  EXPECT_EQ(request(server->port(), "GET", "/launcher.json").status, 200);
}

// Each file is found beneath the served folder held open, not by its path: a rename above the
// folder changes nothing, a folder made afresh at the path is served once a file is missed, and a
// folder the channel sets is served from the next request on.
TEST_F(HostileClientsTest, TheServedFolderIsHeldNotWalkedForEachFile) {
  fs::rename(dist, root / "moved");
  EXPECT_EQ(request(port, "GET", "/assets/app.js").body, "app");
  EXPECT_EQ(request(port, "GET", "/outside.txt").status, 404);
  write_text(dist / "index.html", "made afresh");
  EXPECT_EQ(request(port, "GET", "/missing.js").status, 404);
  EXPECT_EQ(request(port, "GET", "/").body, "made afresh");
  write_text(root / "revision" / "index.html", "installed");
  live->current->set(root / "revision");
  EXPECT_EQ(request(port, "GET", "/").body, "installed");
}

TEST_F(HostileClientsTest, AFifoBlocksNoWorker) {
  // More requests for the FIFO than there are workers, then the descriptor.
  for (int i = 0; i < static_server_workers + 2; ++i) EXPECT_EQ(request(port, "GET", "/pipe.js").status, 404);
  EXPECT_EQ(request(port, "GET", "/launcher.json").status, 200);
}

TEST_F(HostileClientsTest, AnswersABodyThatStallsOrBreaksOffWith500) {
  HttpServerOptions options;
  // Only the body's stall may meet the limit: the head and what there is of the body are in the
  // socket before the server takes the connection.
  options.request_time_limit = 2s;
  auto server = start_with(options);
  std::uint16_t slow_port = server->port();
  const std::string head = with_port(
      "POST /launcher/log HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nx-kvo-launcher: {token}\r\nContent-Length: 100\r\n\r\n"
      "{\"lines\":",
      slow_port);

  std::optional<RawConnection> stalled;
  sent_before_accepted(*server, [&] {
    stalled.emplace(slow_port);
    stalled->send(head);
  });
  RawResponse late = stalled->read_response();
  EXPECT_EQ(late.status, 500);
  EXPECT_EQ(late.body, "{\"error\":\"" + os_error_text(ETIMEDOUT) + "\"}");
  EXPECT_TRUE(stalled->closed_by_peer());

  std::optional<RawConnection> broken;
  sent_before_accepted(*server, [&] {
    broken.emplace(slow_port);
    broken->send(head);
    broken->stop_sending();
  });
  RawResponse cut = broken->read_response();
  EXPECT_EQ(cut.status, 500);
  EXPECT_EQ(cut.body, "{\"error\":\"partial message\"}");
  EXPECT_TRUE(broken->closed_by_peer());
}

TEST_F(HostileClientsTest, ClosesTheOldestIdleConnectionsAtTheCap) {
  HttpServerOptions options;
  options.max_connections = 16;
  // A connection that has sent nothing has this grace before it makes room; short here, so that a
  // hundred and fifty of them make room within the test's patience.
  options.head_grace_at_cap = std::chrono::milliseconds(50);
  auto server = start_with(options);
  std::uint16_t capped = server->port();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawConnection>(capped));
  // A normal request is answered while the idle ones hold the cap.
  EXPECT_EQ(request(capped, "GET", "/index.html").body, "<h1>live</h1>");
  RawConnection keeper(capped);
  keeper.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capped) + "\r\n\r\n");
  EXPECT_EQ(keeper.read_response().body, "<h1>live</h1>");
  // The oldest made room for them, each before a newcomer came in.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(idle[static_cast<std::size_t>(i)]->closed_by_peer()) << i;
  EXPECT_LE(server->http()->counts().most_open, options.max_connections);
  // The kept-open connection that was just used is newer than the idle ones and still works.
  keeper.send("GET /launcher.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capped) + "\r\n\r\n");
  EXPECT_EQ(keeper.read_response().status, 200);
}

TEST_F(HostileClientsTest, SlowReadersOfALargeFileCostNoMemory) {
  constexpr std::size_t file_size = 20u << 20;
  constexpr int readers = 100;
  {
    std::string bytes(file_size, '\0');
    for (std::size_t i = 0; i < file_size; ++i) bytes[i] = static_cast<char>(i % 251);
    write_text(dist / "big.bin", bytes);
  }
  long before = resident_kib();
  std::vector<int> sockets;
  const std::string get = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < readers; ++i) {
    // A small window: the server can push little before it must wait for this reader.
    int fd = connect_loopback(port, 4096);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  }
  // Every answer has begun, so every file is open and being sent.
  std::vector<std::string> starts;
  for (int fd : sockets) {
    char head[256];
    ssize_t n = ::recv(fd, head, sizeof(head), 0);
    ASSERT_GT(n, 0);
    starts.emplace_back(head, static_cast<std::size_t>(n));
  }
  long during = resident_kib();
  // Whole files would take 2000 MiB; pieces cost next to nothing. The bound leaves room for noise.
  EXPECT_LT(during - before, 200 * 1024) << "resident memory grew by " << (during - before) << " KiB";

  // The first reader takes its whole answer: every byte in its place.
  std::string received = starts[0];
  std::size_t head_end = std::string::npos;
  std::size_t checked = 0;
  char buffer[65536];
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        ASSERT_NE(received.find("Content-Length: " + std::to_string(file_size)), std::string::npos);
        received.erase(0, head_end + 4);
      }
    }
    if (head_end != std::string::npos) {
      for (char c : received) {
        ASSERT_EQ(static_cast<unsigned char>(c), checked % 251) << "at byte " << checked;
        ++checked;
      }
      received.clear();
      if (checked >= file_size) break;
    }
    ssize_t n = ::recv(sockets[0], buffer, sizeof(buffer), 0);
    ASSERT_GT(n, 0) << "the answer ended after " << checked << " bytes";
    received.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(checked, file_size);
  for (int fd : sockets) ::close(fd);
}

}  // namespace
}  // namespace vessmark::test
