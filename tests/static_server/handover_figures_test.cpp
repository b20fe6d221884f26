// A figure, not a test that CI runs: clients that keep their connection alive and clients that open
// one per request, all the while a launcher's server goes through two failing and two successful
// hand-overs of its listener, each with the exchange of the folder it serves, as an install does.
// It counts what the clients got: answers from the release each server started with, answers from
// the release swapped in under a paused server, other statuses, requests sent again because a
// kept-alive connection was closed before their answer, resets, and requests lost.
//
//   tests_static_server --gtest_also_run_disabled_tests --gtest_filter='*HandOverFigures*'
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "static_server/lent_listeners.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

struct Tally {
  std::atomic<long> own{0};        // 200 with the bytes of a release that a server started with
  std::atomic<long> swapped{0};    // 200 with the bytes of the release swapped in under a paused server
  std::atomic<long> other{0};      // any other status
  std::atomic<long> sent_again{0};  // a kept-alive connection closed before any byte of the answer
  std::atomic<long> reset{0};      // the connection was reset while a request was out
  std::atomic<long> lost{0};       // no whole answer, and not to be sent again
};

enum class Got { answer, closed_unread, reset_unread, cut };

// Sends one request on `fd` and reads one answer whole (by its Content-Length).
Got exchange(int fd, const std::string& request, int& status, std::string& body) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return errno == ECONNRESET ? Got::reset_unread : Got::closed_unread;
  }
  std::string in;
  char chunk[65536];
  std::optional<std::size_t> head_end;
  std::size_t length = 0;
  for (;;) {
    if (!head_end) {
      if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
        head_end = end + 4;
        status = std::stoi(in.substr(9, 3));
        auto at = in.find("Content-Length: ");
        length = at == std::string::npos || at > end ? 0 : std::stoul(in.substr(at + 16));
      }
    }
    if (head_end && in.size() >= *head_end + length) {
      body = in.substr(*head_end, length);
      return Got::answer;
    }
    const ssize_t n = receive(fd, chunk, sizeof chunk);
    if (n <= 0) {
      // Out of time (the read waits 10 s at most), or the answer broke off.
      if (!in.empty() || (n < 0 && errno != ECONNRESET)) return Got::cut;
      return n < 0 && errno == ECONNRESET ? Got::reset_unread : Got::closed_unread;
    }
    in.append(chunk, static_cast<std::size_t>(n));
  }
}

void count(Tally& tally, int status, const std::string& body) {
  if (status != 200) {
    ++tally.other;
  } else if (body.find("swapped") != std::string::npos) {
    ++tally.swapped;
  } else {
    ++tally.own;
  }
}

class HandOverFigures : public ServerFixture {
 protected:
  void TearDown() override {
    drop_lent_listeners();
    ServerFixture::TearDown();
  }
};

TEST_F(HandOverFigures, DISABLED_ClientsThroughTwoFailingAndTwoSuccessfulHandOvers) {
  constexpr int kept_clients = 4;
  constexpr int fresh_clients = 4;
  // A release's files: a page and a script large enough to be going out at a pause.
  auto make_release = [this](const fs::path& folder, const std::string& marker) {
    write_text(folder / "index.html", marker);
    std::string script;
    while (script.size() < 256 * 1024) script += marker + "\n";
    write_text(folder / "big.js", script);
  };
  // Each launcher serves its own folder by its path, as a launcher serves its install folder.
  std::vector<fs::path> served{live->current->get()};
  make_release(served[0], "release-0");
  const std::uint16_t port = start_live();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string gets[] = {"GET /index.html HTTP/1.1\r\n" + host + "\r\n", "GET /big.js HTTP/1.1\r\n" + host + "\r\n"};

  Tally tally;
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kept_clients; ++i) {
    clients.emplace_back([&, i] {
      int fd = -1;
      for (long n = i; !done; ++n) {
        if (fd < 0) fd = connect_loopback(port);
        int status = 0;
        std::string body;
        const Got got = exchange(fd, gets[n % 2], status, body);
        if (got == Got::answer) {
          count(tally, status, body);
          continue;
        }
        ::close(fd);
        fd = -1;
        // An HTTP client sends a request again on a new connection when its kept-alive one was
        // closed before any byte of the answer; a cut answer is lost.
        if (got == Got::closed_unread) ++tally.sent_again;
        if (got == Got::reset_unread) ++tally.reset, ++tally.sent_again;
        if (got == Got::cut) ++tally.lost;
        --n;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (int i = 0; i < fresh_clients; ++i) {
    clients.emplace_back([&, i] {
      for (long n = i; !done; ++n) {
        const int fd = connect_loopback(port);
        if (fd < 0) {
          ++tally.lost;
          continue;
        }
        int status = 0;
        std::string body;
        const std::string request = gets[n % 2].substr(0, gets[n % 2].size() - 2) + "Connection: close\r\n\r\n";
        const Got got = exchange(fd, request, status, body);
        ::close(fd);
        if (got == Got::answer) {
          count(tally, status, body);
        } else {
          if (got == Got::reset_unread) ++tally.reset;
          ++tally.lost;
        }
      }
    });
  }

  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  constexpr const char* lent_variable = "VESSMARK_TEST_FIGURES_LISTENERS";
  const bool succeeds[] = {false, true, false, true};
  for (const bool success : succeeds) {
    settle();
    const fs::path own = served.back();
    const fs::path staged = root / ("staged-" + std::to_string(served.size()));
    const fs::path aside = root / ("aside-" + std::to_string(served.size()));
    make_release(staged, "release-" + std::to_string(served.size()) + "-swapped");
    ASSERT_TRUE(live_server->http()->pause_accepting());
    fs::rename(own, aside);
    fs::rename(staged, own);
    if (!success) {
      // The new launcher comes up for a while and ends: the folders go back, the server accepts again.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      fs::rename(own, staged);
      fs::rename(aside, own);
      ASSERT_TRUE(live_server->http()->resume_accepting());
      fs::remove_all(staged);
      continue;
    }
    // The new launcher serves on the lent listener (its own folder, so that its answers tell from
    // the paused server's), then the old one ends.
    const fs::path next = root / ("release-" + std::to_string(served.size()));
    make_release(next, "release-" + std::to_string(served.size()));
    const int lent = ::dup(live_server->http()->listener_descriptor());
    ASSERT_EQ(::setenv(lent_variable, std::to_string(lent).c_str(), 1), 0);
    take_lent_listeners_from_environment(lent_variable);
    auto channel = create_client_channel(nullptr, "live", root / ("client-" + std::to_string(served.size())), next,
                                         "bundled", std::nullopt);
    auto successor = StaticServer::start(channel->current, port, bridge, "live");
    ASSERT_TRUE(successor);
    ASSERT_EQ((*successor)->port(), port);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    live_server = std::move(*successor);
    served.push_back(channel->current->get());
  }
  settle();
  done = true;
  for (auto& client : clients) client.join();
  std::printf("answered from a server's own release: %ld\nanswered from the release swapped in: %ld\n"
              "other status: %ld\nsent again (kept-alive connection closed unread): %ld\nreset: %ld\nlost: %ld\n",
              tally.own.load(), tally.swapped.load(), tally.other.load(), tally.sent_again.load(), tally.reset.load(),
              tally.lost.load());
  EXPECT_EQ(tally.swapped, 0);
  EXPECT_EQ(tally.other, 0);
  EXPECT_EQ(tally.reset, 0);
  EXPECT_EQ(tally.lost, 0);
}

// A figure, not a test that CI runs: how long both servers take to stop accepting and settle, the
// stall a fresh request on the live port sees before the folders may change, with a connection that
// has sent nothing and a slow download of a large file on each; and whether the downloads end whole.
//
//   tests_static_server --gtest_also_run_disabled_tests --gtest_filter='*PauseOfBothServers*'
TEST_F(HandOverFigures, DISABLED_PauseOfBothServersWithASilentConnectionAndASlowDownloadOnEach) {
  const std::string big(64 << 20, 'o');
  write_text(dist / "big.bin", big);
  start_live();
  start_beta();
  std::vector<int> silent;
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (const auto& server : {live_server.get(), beta_server.get()}) {
    silent.push_back(connect_loopback(server->port()));
    readers.push_back(std::make_unique<RawConnection>(server->port(), 16384));
    readers.back()->send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n");
  }
  for (int i = 0; i < 10'000 && (live_server->open_connections() < 2 || beta_server->open_connections() < 2); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::shared_ptr<HttpServer> servers[] = {live_server->http(), beta_server->http()};
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(pause_together(servers));
  const double paused = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  int whole = 0;
  for (auto& reader : readers) {
    try {
      whole += reader->read_response().body == big ? 1 : 0;
    } catch (const std::exception&) {
    }
  }
  for (int fd : silent) ::close(fd);
  std::printf("both servers stopped accepting and settled in %.2f s; downloads whole: %d of 2\n", paused, whole);
  ASSERT_TRUE(live_server->http()->resume_accepting());
  ASSERT_TRUE(beta_server->http()->resume_accepting());
}

}  // namespace
}  // namespace vessmark::test
