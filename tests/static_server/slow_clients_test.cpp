// At the cap no slow client locks the others out: clients that send their head or body a byte at a
// time, and connect again whenever the server closes them, fill every place, and whole requests
// sent beside them are answered all the same; a request that arrived whole while the cap makes room
// is answered; a body that comes slower than the least pace is cut while a normal upload passes.
// The server runs in this process with short limits, so nothing waits for real seconds; no time is
// asserted, only what was answered (a bound that only a server that never answers meets).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/raw_http.hpp"
#include "static_server/http_server.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ten times what the slowest case needs on a loaded machine; only a server that keeps a newcomer
// out for good meets it.
constexpr auto patience = 30s;
constexpr auto forever = std::chrono::milliseconds(std::chrono::minutes(10));

// A server with four workers that answer "ok N", N the length of the body read (up to 2 MiB), or
// 500 when the body could not be read whole; GET /big answers `big_answer` bytes.
constexpr std::size_t big_answer = 8 << 20;
class Server {
 public:
  explicit Server(HttpServerOptions options) {
    options.io_threads = 2;
    options.body_limit = [](ServerRequest&) { return BodyRead{2 * 1024 * 1024, true}; };
    auto made = HttpServer::bind(0, options);
    if (!made) throw std::runtime_error(made.error());
    server_ = *made;
    server_->run();
    for (int i = 0; i < 4; ++i) {
      workers_.emplace_back([server = server_] {
        while (auto pending = server->next()) {
          const ServerRequest& request = pending->request();
          if (request.target == "/big") {
            pending->respond(ServerResponse{200, {}, std::string(big_answer, 'b'), {}});
          } else if (request.body_error) {
            pending->respond(ServerResponse{500, {}, "cut", {}});
          } else {
            pending->respond(ServerResponse{200, {}, "ok " + std::to_string(request.body.size()), {}});
          }
        }
      });
    }
  }
  ~Server() {
    server_->stop();
    for (auto& worker : workers_) worker.join();
  }
  std::uint16_t port() const { return server_->port(); }
  HttpServerCounts counts() const { return server_->counts(); }
  // Waits until the server holds `open` connections.
  bool wait_until_open(std::size_t open) const {
    const auto deadline = Clock::now() + patience;
    while (server_->counts().open != open) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

 private:
  std::shared_ptr<HttpServer> server_;
  std::vector<std::thread> workers_;
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one answer up to `deadline`: its head and body (by its length or its chunks, whose framing
// stays in), or nothing when the server closed first or never answered.
std::optional<std::string> read_answer(int fd, Clock::time_point deadline) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto length_at = answer.find("Content-Length: ");
      if (length_at != std::string::npos && length_at < head_end) {
        const std::size_t length = std::stoul(answer.substr(length_at + 16));
        if (answer.size() >= head_end + 4 + length) return answer.substr(0, head_end + 4 + length);
      } else if (answer.ends_with("\r\n0\r\n\r\n")) {
        return answer;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

const std::string whole_get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Sends `count` whole GETs one after another, each on a fresh connection: how many were answered
// 200. One that waits for ever ends the count: the others would too.
int whole_gets_answered(std::uint16_t port, int count) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = connect_loopback(port);
    const bool sent = fd >= 0 && send_all(fd, whole_get);
    const auto answer = sent ? read_answer(fd, Clock::now() + patience) : std::nullopt;
    if (fd >= 0) ::close(fd);
    if (!answer) break;
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 ")) << *answer;
    answered += answer->starts_with("HTTP/1.1 200 ") ? 1 : 0;
  }
  return answered;
}

// A server capped at `cap` connections whose requests and answers have all the time they like.
HttpServerOptions capped(std::size_t cap) {
  HttpServerOptions options;
  options.max_connections = cap;
  options.request_time_limit = forever;
  options.head_time_limit = forever;
  return options;
}

// A client that sends its request a byte every `pause`, and connects again whenever the server
// closes it (or answers it), until the test ends. A head trickler sends a head that never ends; a
// body trickler sends a whole head at once and then a long body.
class Trickler {
 public:
  enum class Kind { head, body };
  Trickler(std::uint16_t port, Kind kind, std::chrono::milliseconds pause) {
    thread_ = std::thread([this, port, kind, pause] {
      const std::string head =
          kind == Kind::head ? std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
                             : std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n");
      while (!stop_.load()) {
        const int fd = connect_loopback(port);
        if (fd < 0) continue;
        connects_.fetch_add(1);
        bool alive = kind == Kind::head || send_all(fd, head);
        for (std::size_t sent = 0; alive && !stop_.load(); ++sent) {
          const char byte = kind == Kind::head && sent < head.size() ? head[sent] : 'a';
          alive = ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
          // Anything from the server (an answer, the end) ends this try.
          pollfd wanted{fd, POLLIN, 0};
          if (::poll(&wanted, 1, static_cast<int>(pause.count())) != 0) alive = false;
        }
        ::close(fd);
      }
    });
  }
  ~Trickler() {
    stop_.store(true);
    thread_.join();
  }
  int connects() const { return connects_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> connects_{0};
  std::thread thread_;
};

TEST(SlowClientsAtTheCap, WholeRequestsAreAnsweredBesideTricklersThatFillIt) {
  constexpr std::size_t cap = 4;
  constexpr int whole_requests = 5;
  const struct {
    const char* name;
    Trickler::Kind kind;
    std::chrono::milliseconds head_grace_at_cap;
    std::chrono::milliseconds head_time_limit;
    std::chrono::milliseconds body_pace_interval;
  } cases[] = {
      // Only the cap closes a lagging head here; only its time limit, or the least pace, there.
      {"head tricklers, the head that lags longest makes room", Trickler::Kind::head, 100ms, forever, forever},
      {"head tricklers, their head runs out of time", Trickler::Kind::head, forever, 300ms, forever},
      {"body tricklers, their body comes too slowly", Trickler::Kind::body, forever, forever, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerOptions options;
    options.max_connections = cap;
    options.request_time_limit = forever;
    options.head_grace_at_cap = c.head_grace_at_cap;
    options.head_time_limit = c.head_time_limit;
    options.body_pace_interval = c.body_pace_interval;
    Server server(options);
    {
      // Twice the cap, so that as many wait in the listener's queue as the server holds.
      std::vector<std::unique_ptr<Trickler>> tricklers;
      for (std::size_t i = 0; i < 2 * cap; ++i) {
        tricklers.push_back(std::make_unique<Trickler>(server.port(), c.kind, 20ms));
      }
      ASSERT_TRUE(server.wait_until_open(cap));
      EXPECT_EQ(whole_gets_answered(server.port(), whole_requests), whole_requests);
      int connects = 0;
      for (const auto& trickler : tricklers) connects += trickler->connects();
      // The tricklers lost their places again and again, and came back.
      EXPECT_GT(connects, static_cast<int>(2 * cap));
    }
    const HttpServerCounts counts = server.counts();
    EXPECT_LE(counts.most_open, cap);
    if (c.head_grace_at_cap != forever) {
      EXPECT_GT(counts.lagging_heads_closed, 0u);
    }
    if (c.body_pace_interval != forever) {
      EXPECT_GT(counts.slow_bodies_cut, 0u);
    }
  }
}

TEST(SlowClientsAtTheCap, ARequestThatArrivedWholeIsAnsweredWhileTheCapMakesRoom) {
  // Heads that lag fill the cap, and every one may be closed for room at once. Each is completed,
  // then newcomers come at once: the server decides while the rest of a head may still be in its
  // socket or just taken from it. A completed head is never closed for room, so each is answered,
  // then its connection, idle, makes room for a newcomer, and each newcomer is answered too.
  constexpr std::size_t cap = 4;
  constexpr int rounds = 20;
  HttpServerOptions options = capped(cap);
  options.head_grace_at_cap = 0ms;
  int unanswered = 0;
  for (int round = 0; round < rounds; ++round) {
    Server server(options);
    std::vector<int> lagging;
    for (std::size_t i = 0; i < cap; ++i) {
      lagging.push_back(connect_loopback(server.port()));
      ASSERT_GE(lagging.back(), 0);
      ASSERT_TRUE(send_all(lagging.back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    ASSERT_TRUE(server.wait_until_open(cap));
    for (int fd : lagging) ASSERT_TRUE(send_all(fd, "\r\n"));
    std::vector<int> newcomers;
    for (std::size_t i = 0; i < cap; ++i) {
      newcomers.push_back(connect_loopback(server.port()));
      ASSERT_GE(newcomers.back(), 0);
      ASSERT_TRUE(send_all(newcomers.back(), whole_get));
    }
    const auto deadline = Clock::now() + patience;
    for (int fd : lagging) unanswered += read_answer(fd, deadline) ? 0 : 1;
    for (int fd : newcomers) unanswered += read_answer(fd, deadline) ? 0 : 1;
    for (int fd : lagging) ::close(fd);
    for (int fd : newcomers) ::close(fd);
    EXPECT_LE(server.counts().most_open, cap);
  }
  EXPECT_EQ(unanswered, 0) << "of " << rounds * 2 * static_cast<int>(cap) << " whole requests";
}

TEST(SlowClientsAtTheCap, ASlowBodyIsCutWhileANormalUploadPasses) {
  HttpServerOptions options;
  options.request_time_limit = forever;
  options.body_pace_interval = 1s;
  options.body_pace_bytes = 4096;
  Server server(options);

  // A megabyte sent as fast as the socket takes it.
  const std::string body(1024 * 1024, 'x');
  const int upload = connect_loopback(server.port());
  ASSERT_GE(upload, 0);
  ASSERT_TRUE(send_all(upload, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n" + body));
  const auto uploaded = read_answer(upload, Clock::now() + patience);
  ::close(upload);
  ASSERT_TRUE(uploaded);
  EXPECT_TRUE(uploaded->ends_with("\r\n\r\nok 1048576")) << *uploaded;

  // A body of a hundred thousand bytes, one every 20 ms: far below the least pace. Its request is
  // answered as one whose body ran out of time, long before the body could end.
  const int slow = connect_loopback(server.port());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(send_all(slow, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
  const auto deadline = Clock::now() + patience;
  std::optional<std::string> cut;
  int sent = 0;
  while (Clock::now() < deadline && !cut) {
    if (::send(slow, "a", 1, MSG_NOSIGNAL) == 1) ++sent;
    pollfd wanted{slow, POLLIN, 0};
    if (::poll(&wanted, 1, 20) > 0) cut = read_answer(slow, deadline);
  }
  ::close(slow);
  ASSERT_TRUE(cut) << sent << " bytes of the body sent";
  EXPECT_TRUE(cut->starts_with("HTTP/1.1 500 ")) << *cut;
  EXPECT_LT(sent, 100000);
  EXPECT_EQ(server.counts().slow_bodies_cut, 1u);
}

// A client connects a moment before it sends its request. At the cap such a connection is not idle:
// it has the grace of a lagging head, so a newcomer waiting for room does not close it before its
// request arrives (its client could not send the request again, as it may on a kept-alive
// connection the server closed). Once answered and idle, it makes room.
TEST(SlowClientsAtTheCap, AConnectionThatHasNotSentYetIsNotClosedForRoom) {
  constexpr std::size_t cap = 2;
  HttpServerOptions options = capped(cap);
  options.head_grace_at_cap = forever;
  Server server(options);
  std::vector<int> early;
  for (std::size_t i = 0; i < cap; ++i) {
    early.push_back(connect_loopback(server.port()));
    ASSERT_GE(early.back(), 0);
  }
  ASSERT_TRUE(server.wait_until_open(cap));
  const int newcomer = connect_loopback(server.port());
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(send_all(newcomer, whole_get));
  // Whatever the server would do for the newcomer it has had a moment to do.
  std::this_thread::sleep_for(50ms);
  const std::string kept_get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto deadline = Clock::now() + patience;
  int answered = 0;
  for (int fd : early) {
    if (!send_all(fd, kept_get)) continue;
    const auto answer = read_answer(fd, deadline);
    answered += answer && answer->starts_with("HTTP/1.1 200 ") ? 1 : 0;
  }
  EXPECT_EQ(answered, static_cast<int>(cap)) << "every request sent on a connection made a moment before";
  const auto newcomer_answer = read_answer(newcomer, deadline);
  EXPECT_TRUE(newcomer_answer && newcomer_answer->starts_with("HTTP/1.1 200 "));
  for (int fd : early) ::close(fd);
  ::close(newcomer);
  EXPECT_EQ(server.counts().evictions, 1u) << "one answered connection made room for the newcomer";
}

// A request's time starts at its first byte, not when its connection turned idle: a request sent
// on a connection kept open most of that time still has all of it, and a body that comes at a
// steady pace is read whole.
TEST(SlowClientsAtTheCap, ARequestOnAConnectionKeptOpenAWhileHasItsWholeTime) {
  HttpServerOptions options;
  options.request_time_limit = 3s;
  Server server(options);
  const int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto first = read_answer(fd, Clock::now() + patience);
  ASSERT_TRUE(first && first->starts_with("HTTP/1.1 200 "));
  // Idle for most of the request time, then a body in four pieces a quarter of a second apart.
  std::this_thread::sleep_for(2500ms);
  const std::string piece(8192, 'x');
  ASSERT_TRUE(send_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(4 * piece.size()) +
                               "\r\n\r\n"));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(250ms);
    if (!send_all(fd, piece)) break;
  }
  const auto second = read_answer(fd, Clock::now() + patience);
  ::close(fd);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->ends_with("\r\n\r\nok 32768")) << *second;
}

// Readers that ask for a large answer and take a byte now and then make progress, so no time limit
// ends them; at the cap they would lock everyone else out. When nothing else can make room, an
// answer that went slower than the least pace over its last interval gives up its place, and a
// whole request is answered beside them. Below the cap a reader that pauses is left alone.
TEST(SlowClientsAtTheCap, SlowReadersGiveUpTheirPlaceOnlyAtTheCap) {
  constexpr std::size_t cap = 4;
  HttpServerOptions options = capped(cap);
  options.body_pace_interval = 200ms;
  Server server(options);
  const std::string get_big = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Below the cap: one reader that takes nothing for several intervals, then its whole answer.
  {
    const int paused = connect_loopback(server.port(), 4096);
    ASSERT_GE(paused, 0);
    ASSERT_TRUE(send_all(paused, get_big));
    std::this_thread::sleep_for(1s);
    const auto whole = read_answer(paused, Clock::now() + patience);
    ::close(paused);
    ASSERT_TRUE(whole);
    EXPECT_GE(whole->size(), big_answer) << "a reader that paused below the cap is not cut";
    EXPECT_EQ(server.counts().slow_answers_cut, 0u);
  }
  // At the cap: every place held by a reader that takes nothing.
  std::vector<int> readers;
  for (std::size_t i = 0; i < cap; ++i) {
    readers.push_back(connect_loopback(server.port(), 4096));
    ASSERT_GE(readers.back(), 0);
    ASSERT_TRUE(send_all(readers.back(), get_big));
  }
  ASSERT_TRUE(server.wait_until_open(cap));
  constexpr int whole_requests = 3;
  const int answered = whole_gets_answered(server.port(), whole_requests);
  for (int fd : readers) ::close(fd);
  EXPECT_EQ(answered, whole_requests);
  // The first made room by cutting a reader that lagged; the ones after it may find the place its
  // answer freed.
  EXPECT_GE(server.counts().slow_answers_cut, 1u);
  EXPECT_LE(server.counts().most_open, cap);
}

// A connection that has sent nothing yet may be a client about to send, so at the cap it keeps its
// place through its grace rather than have a slow answer cut for it; but it can make room for one
// newcomer at most. When more newcomers wait than such connections could make room for, slow
// answers make room for the others at once, and the silent one keeps its place.
TEST(SlowClientsAtTheCap, SlowAnswersMakeRoomForTheNewcomersASilentConnectionCannot) {
  constexpr std::size_t cap = 3;
  HttpServerOptions options = capped(cap);
  options.head_grace_at_cap = forever;
  options.body_pace_interval = 200ms;
  Server server(options);
  const int silent = connect_loopback(server.port());
  ASSERT_GE(silent, 0);
  const std::string get_big = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(connect_loopback(server.port(), 4096));
    ASSERT_GE(readers.back(), 0);
    ASSERT_TRUE(send_all(readers.back(), get_big));
  }
  ASSERT_TRUE(server.wait_until_open(cap));
  // Two newcomers at once, each with its whole request.
  std::vector<int> newcomers;
  for (int i = 0; i < 2; ++i) {
    newcomers.push_back(connect_loopback(server.port()));
    ASSERT_GE(newcomers.back(), 0);
    ASSERT_TRUE(send_all(newcomers.back(), whole_get));
  }
  const auto deadline = Clock::now() + patience;
  int answered = 0;
  for (int fd : newcomers) {
    const auto answer = read_answer(fd, deadline);
    answered += answer && answer->starts_with("HTTP/1.1 200 ") ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(answered, 2);
  EXPECT_GE(server.counts().slow_answers_cut, 1u);
  EXPECT_LE(server.counts().most_open, cap);
  pollfd closed{silent, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(::poll(&closed, 1, 0), 0) << "the connection that has sent nothing yet was closed";
  for (int fd : readers) ::close(fd);
  ::close(silent);
}

}  // namespace
}  // namespace vessmark::test
