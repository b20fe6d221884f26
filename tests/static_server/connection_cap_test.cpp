// The cap on open connections holds whatever the clients do, and a server that runs out of
// descriptors makes room as it does at the cap: busy keep-alive clients over the cap, idle clients
// that hold every descriptor the server has, and both at once. The server runs in a process of its
// own, so that its descriptors run out while the clients' do not; it counts what it did, and the
// clients count their connections and answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/raw_http.hpp"
#include "static_server/http_server.hpp"

extern char** environ;

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for a slow sanitizer build many times over; only a server that never answers meets it.
constexpr auto patience = 60s;

// The capped server in its own process, and the pipes to ask it for its counts.
class CappedServer {
 public:
  CappedServer(std::size_t cap, std::optional<int> free_descriptors) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> arguments{VESSMARK_CAPPED_SERVER, std::to_string(cap)};
    if (free_descriptors) arguments.push_back(std::to_string(*free_descriptors));
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = to_child[1];
    from_ = ::fdopen(from_child[0], "r");
    if (spawned != 0) {
      pid_ = -1;
      close_pipes();
      throw std::runtime_error("cannot start the capped server");
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line()));
  }

  // The end of its input stops it; one that does not stop is killed, so nothing is left running.
  ~CappedServer() {
    close_pipes();
    if (pid_ < 0) return;
    const auto deadline = Clock::now() + patience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ADD_FAILURE() << "the capped server did not stop";
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    // A sanitizer that found a fault in it ends it with another status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the capped server ended with " << status;
  }

  std::uint16_t port() const { return port_; }

  // Its resident memory in KiB.
  long resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    throw std::runtime_error("the capped server has no resident memory to tell");
  }

  HttpServerCounts counts() {
    if (::write(to_, "\n", 1) != 1) throw std::runtime_error("the capped server has gone");
    HttpServerCounts counts;
    unsigned long long accepts = 0, wakeups = 0, evictions = 0;
    if (std::sscanf(line().c_str(), "%zu %zu %llu %llu %llu", &counts.open, &counts.most_open, &accepts, &wakeups,
                    &evictions) != 5) {
      throw std::runtime_error("the capped server gave no counts");
    }
    counts.accepts = accepts;
    counts.wakeups = wakeups;
    counts.evictions = evictions;
    return counts;
  }

  // Waits until the server holds `open` connections; the last counts.
  HttpServerCounts wait_until_open(std::size_t open) {
    const auto deadline = Clock::now() + patience;
    HttpServerCounts now = counts();
    while (now.open != open && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      now = counts();
    }
    return now;
  }

 private:
  void close_pipes() {
    ::close(to_);
    if (from_ != nullptr) std::fclose(from_);
  }

  std::string line() {
    char text[256];
    if (from_ == nullptr || std::fgets(text, sizeof text, from_) == nullptr) {
      throw std::runtime_error("the capped server said nothing");
    }
    return text;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  std::FILE* from_ = nullptr;
  std::uint16_t port_ = 0;
};

const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Waits, up to `deadline`, until `fd` has something to read or has ended.
bool readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready > 0) return true;
  }
}

bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads one answer: whether it was a whole 200 "ok". False when the server closed the connection
// first (it made room with it) or never answered by `deadline`.
bool answered(int fd, Clock::time_point deadline) {
  std::string answer;
  char buffer[1024];
  while (answer.find("\r\n\r\nok") == std::string::npos) {
    if (!readable(fd, deadline)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.starts_with("HTTP/1.1 200 ");
}

// Whether the server has closed its end of `fd` by now.
bool closed_now(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  char byte;
  return ::poll(&wanted, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Sends one GET and reads its answer.
bool exchange(int fd, Clock::time_point deadline) { return send_all(fd, get) && answered(fd, deadline); }

// A client that wants `wanted` answers on a kept-open connection, connecting again whenever the
// server closes it. Every client has connected before any sends (`all_connected`), so that they
// find the server full however slowly their threads start.
struct BusyClient {
  int wanted = 0;
  int answered = 0;
  int connects = 0;

  void run(std::uint16_t port, Clock::time_point deadline, std::latch& all_connected) {
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline) fd = connect_loopback(port);
    connects += fd >= 0 ? 1 : 0;
    all_connected.arrive_and_wait();
    while (answered < wanted && Clock::now() < deadline) {
      if (fd < 0) {
        fd = connect_loopback(port);
        if (fd < 0) continue;
        ++connects;
      }
      if (exchange(fd, deadline)) {
        ++answered;
      } else {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
  }
};

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(ConnectionCap, HoldsWhateverTheClientsDoAndMakesRoomWhenDescriptorsRunOut) {
  const struct {
    const char* name;
    std::size_t cap;
    std::optional<int> free_descriptors;  // all that the process may have when unset
    int idle;                             // clients that connect and send nothing, before the others
    int busy;                             // clients that each want `answers` answers, all at once
    int answers;
    int newcomers;     // clients that come one after another at the end, each keeping its connection
    int idle_evicted;  // the oldest idle clients that may have made room, at most (at least one)
    // Clients that fill the rest of the cap, each sending a head and half its body; then clients
    // that each send a whole GET at once and wait in the listener's queue, until the first
    // trickler's body ends and its answer makes room. Every request that arrived is answered.
    int trickling = 0;
    int eager = 0;
    int rounds = 1;  // each with a server of its own
  } cases[] = {
      {"busy keep-alive clients over the cap", 8, std::nullopt, 0, 40, 10, 0, 0},
      {"idle clients hold every descriptor", 64, 8, 8, 0, 0, 4, 4},
      {"idle clients hold every descriptor, then busy clients", 16, 6, 6, 40, 10, 2, 6},
      {"the cap full of trickled bodies, then whole requests at once", 4, std::nullopt, 0, 0, 0, 0, 0, 4, 3, 30},
  };
  for (const auto& c : cases) {
#ifdef VESSMARK_NO_DESCRIPTOR_SHORTAGE
    if (c.free_descriptors) continue;  // the build's sanitizer cannot run out of descriptors
#endif
    SCOPED_TRACE(c.name);
    int dropped_rounds = 0;
    for (int round = 0; round < c.rounds; ++round) {
      CappedServer server(c.cap, c.free_descriptors);
      const auto deadline = Clock::now() + patience;
      int connects = 0, answers = 0;

      Sockets idle;
      for (int i = 0; i < c.idle; ++i) {
        idle.fds.push_back(connect_loopback(server.port()));
        ASSERT_GE(idle.fds.back(), 0);
        ++connects;
      }
      ASSERT_EQ(server.wait_until_open(static_cast<std::size_t>(c.idle)).open, static_cast<std::size_t>(c.idle));

      const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\n";
      Sockets trickling;
      for (int i = 0; i < c.trickling; ++i) {
        trickling.fds.push_back(connect_loopback(server.port()));
        ASSERT_GE(trickling.fds.back(), 0);
        ASSERT_TRUE(send_all(trickling.fds.back(), head + "half"));
        ++connects;
      }
      const auto filled = static_cast<std::size_t>(c.idle + c.trickling);
      ASSERT_EQ(server.wait_until_open(filled).open, filled);
      Sockets eager;
      for (int i = 0; i < c.eager; ++i) {
        eager.fds.push_back(connect_loopback(server.port()));
        ASSERT_GE(eager.fds.back(), 0);
        ASSERT_TRUE(send_all(eager.fds.back(), get));
        ++connects;
      }
      if (c.trickling > 0) {
        ASSERT_TRUE(send_all(trickling.fds.front(), "rest"));
        const bool trickler_answered = answered(trickling.fds.front(), deadline);
        EXPECT_TRUE(trickler_answered) << "round " << round;
        int eager_answered = 0;
        for (int fd : eager.fds) eager_answered += answered(fd, deadline) ? 1 : 0;
        answers += eager_answered + (trickler_answered ? 1 : 0);
        if (eager_answered + (trickler_answered ? 1 : 0) < c.eager + 1) ++dropped_rounds;
      }

      std::vector<BusyClient> busy(static_cast<std::size_t>(c.busy), BusyClient{c.answers});
      std::latch all_connected(c.busy);
      std::vector<std::thread> threads;
      for (auto& client : busy) {
        threads.emplace_back(
            [&client, &server, &all_connected, deadline] { client.run(server.port(), deadline, all_connected); });
      }
      for (auto& thread : threads) thread.join();
      for (const auto& client : busy) {
        EXPECT_EQ(client.answered, c.answers);
        connects += client.connects;
        answers += client.answered;
      }

      Sockets newcomers;
      for (int i = 0; i < c.newcomers; ++i) {
        newcomers.fds.push_back(connect_loopback(server.port()));
        ASSERT_GE(newcomers.fds.back(), 0);
        ++connects;
        const bool answered = exchange(newcomers.fds.back(), deadline);
        EXPECT_TRUE(answered) << "newcomer " << i;
        answers += answered ? 1 : 0;
      }

      // The oldest idle clients made room, oldest first, one for each client that found none, unless
      // a newcomer answered and kept open made it: a connection idle after an answer goes before one
      // that has sent nothing, whose client could not send its request again. The others are still
      // open and answered.
      int closed = 0;
      while (closed < c.idle && closed_now(idle.fds[static_cast<std::size_t>(closed)])) ++closed;
      if (c.idle_evicted > 0) {
        EXPECT_GE(closed, 1);
      }
      EXPECT_LE(closed, c.idle_evicted);
      for (int i = closed; i < c.idle; ++i) {
        const int fd = idle.fds[static_cast<std::size_t>(i)];
        EXPECT_FALSE(closed_now(fd)) << "idle client " << i;
        EXPECT_TRUE(exchange(fd, deadline)) << "idle client " << i;
      }
      const HttpServerCounts counts = server.counts();
      EXPECT_LE(counts.most_open, c.cap);
      // Each newcomer took the place of one connection, and each eager client the place of one that
      // had been answered.
      if (c.busy == 0) {
        EXPECT_EQ(counts.evictions, static_cast<std::uint64_t>(c.newcomers + c.eager));
      }
      // The accepting loop turns to the listener for what the clients do, never round and round
      // while they wait: a few turns for each connection and each answer at the most.
      const auto events = static_cast<std::uint64_t>(connects + answers);
      EXPECT_LE(counts.wakeups, 3 * events + 8) << connects << " connections, " << answers << " answers";
      EXPECT_LE(counts.accepts, counts.wakeups + static_cast<std::uint64_t>(connects));
    }
    EXPECT_EQ(dropped_rounds, 0) << "rounds of " << c.rounds << " that dropped a request that had arrived";
  }
}

// A crowd of clients, each sending a request with a body of 60,000 bytes, then gone: the memory the
// server used for them (the bodies, the buffers their heads were read into) goes back to the
// system once they have left, so the server is resident near what it was before they came.
TEST(ConnectionCap, MemoryComesBackOnceACrowdHasLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed for its own checks";
#endif
  constexpr int crowd = 600;
  constexpr long bound_kib = 16 * 1024;
  CappedServer server(1024, std::nullopt);
  const auto deadline = Clock::now() + patience;
  // One exchange first, so that the server has done its first work before its start is measured.
  {
    Sockets first;
    first.fds.push_back(connect_loopback(server.port()));
    ASSERT_TRUE(exchange(first.fds.back(), deadline));
  }
  ASSERT_EQ(server.wait_until_open(0).open, 0u);
  const long before = server.resident_kib();

  const std::string body(60'000, 'b');
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n";
  {
    Sockets clients;
    for (int i = 0; i < crowd; ++i) {
      clients.fds.push_back(connect_loopback(server.port()));
      ASSERT_GE(clients.fds.back(), 0);
      ASSERT_TRUE(send_all(clients.fds.back(), head + body.substr(0, 4096)));
    }
    ASSERT_EQ(server.wait_until_open(crowd).open, static_cast<std::size_t>(crowd));
    for (int fd : clients.fds) ASSERT_TRUE(send_all(fd, body.substr(4096)));
    for (int fd : clients.fds) ASSERT_TRUE(answered(fd, deadline));
  }
  ASSERT_EQ(server.wait_until_open(0).open, 0u);
  long after = server.resident_kib();
  while (after - before > bound_kib && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    after = server.resident_kib();
  }
  EXPECT_LE(after - before, bound_kib) << "resident " << before << " KiB before the crowd, " << after
                                       << " KiB once it had left";
}

}  // namespace
}  // namespace vessmark::test
