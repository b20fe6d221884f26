// How long whole requests wait at the launcher's local server beside slow clients that fill its
// connection cap: twice the cap of clients, a third sending a head a byte at a time, a third a body,
// and a third asking for a large file with a tiny receive window and taking a byte at a time, each
// connecting again whenever the server closes it (or answers a head or body), and a whole GET sent
// on a fresh connection every second. Prints how many whole requests were answered 200 and their
// wait (connect to the end of the answer): median and worst. Goal: every whole request answered,
// the worst wait at most 5 s (a few seconds: a lagging head's grace, a body's or an answer's pace
// interval, and the queue of slow clients ahead of it). Then, once the slow clients have gone and
// every connection has closed, the process's resident memory against what it was before they came
// (goal: back within 16 MiB of it).
//
//   build/bench/slow_clients_bench [cap, 0: the launcher's own] [seconds, default 60] [ms between
//   two bytes of a slow client, default 1000] [kinds of slow client, in turn: h head, b body,
//   r reader; default hbr]
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "static_server_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vessmark::HttpServerOptions;
using vessmark::bench::LauncherServer;
using vessmark::test::connect_loopback;
using vessmark::testing::TempDir;

// How long a whole request is waited for at the most; one that takes longer counts as unanswered.
constexpr auto answer_limit = std::chrono::seconds(120);

enum class SlowKind { head, body, reader };

struct Slow {
  SlowKind kind = SlowKind::head;
  int fd = -1;
  std::size_t sent = 0;
  Clock::time_point next;
};

// Drives every slow client from one thread until `stop`; counts their connections.
void trickle(std::uint16_t port, std::size_t count, std::chrono::milliseconds pause, const std::string& kinds,
             const std::atomic<bool>& stop, std::uint64_t& connects) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string head = "GET / HTTP/1.1\r\n" + host + "X-Slow: ";
  // A body that the server reads (and drops) for a path that is no route: under its drain limit.
  const std::string body_head = "POST / HTTP/1.1\r\n" + host + "Content-Length: 60000\r\n\r\n";
  const std::string reader_get = "GET /big.bin HTTP/1.1\r\n" + host + "\r\n";
  std::vector<Slow> slow(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char kind = kinds[i % kinds.size()];
    slow[i].kind = kind == 'r' ? SlowKind::reader : kind == 'b' ? SlowKind::body : SlowKind::head;
  }
  auto start = [&](Slow& s, Clock::time_point now) {
    if (s.fd >= 0) ::close(s.fd);
    // A reader's window is as small as the system allows: the server can push little ahead of it.
    s.fd = connect_loopback(port, s.kind == SlowKind::reader ? 1 : 0);
    s.sent = 0;
    s.next = now;
    if (s.fd >= 0) ++connects;
  };
  std::vector<pollfd> fds(count);
  char sink[4096];
  while (!stop.load()) {
    const auto now = Clock::now();
    for (auto& s : slow) {
      if (s.fd < 0) start(s, now);
      if (s.fd < 0 || now < s.next) continue;
      bool sent;
      if (s.kind == SlowKind::reader) {
        // It asks once, then takes one byte of the answer at each turn; the end of the answer, or
        // the server closing it, ends this try.
        char byte;
        sent = s.sent == 0 ? ::send(s.fd, reader_get.data(), reader_get.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(reader_get.size())
                           : ::recv(s.fd, &byte, 1, MSG_DONTWAIT) != 0;
      } else if (s.kind == SlowKind::body && s.sent == 0) {
        sent = ::send(s.fd, body_head.data(), body_head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(body_head.size());
      } else {
        const char byte = s.kind == SlowKind::head && s.sent < head.size() ? head[s.sent] : 'a';
        sent = ::send(s.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
      }
      ++s.sent;
      s.next = now + pause;
      if (!sent) start(s, now);
    }
    // A reader's answer is read at its own pace above; only its end is looked for here.
    for (std::size_t i = 0; i < count; ++i) {
      fds[i] = {slow[i].fd, static_cast<short>(slow[i].kind == SlowKind::reader ? POLLRDHUP : POLLIN), 0};
    }
    if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // An answer (a body cut) or the end: this try is over.
      (void)::recv(slow[i].fd, sink, sizeof sink, MSG_DONTWAIT);
      start(slow[i], Clock::now());
    }
  }
  for (auto& s : slow) {
    if (s.fd >= 0) ::close(s.fd);
  }
}

// The process's resident memory ("VmRSS") or its peak ("VmHWM"), in KiB.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// One whole GET on a fresh connection: the wait in seconds, or a negative number when it was not
// answered 200 in time.
double whole_request(std::uint16_t port) {
  const auto began = Clock::now();
  const int fd = connect_loopback(port);
  if (fd < 0) return -1;
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(began + answer_limit - Clock::now());
    if (left.count() <= 0) break;
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 200 ") || !answer.ends_with("whole")) return -1;
  return std::chrono::duration<double>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t cap_argument = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::chrono::milliseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);
  const std::string kinds = argc > 4 && *argv[4] != '\0' ? argv[4] : "hbr";
  // As the launcher does at start.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  TempDir root;
  const auto dist = root.path() / "dist";
  std::filesystem::create_directories(dist);
  std::FILE* index = std::fopen((dist / "index.html").c_str(), "w");
  std::fputs("whole", index);
  std::fclose(index);
  // What the slow readers ask for: far more than the sockets between them and the server hold.
  std::fclose(std::fopen((dist / "big.bin").c_str(), "w"));
  std::filesystem::resize_file(dist / "big.bin", 64u << 20);
  HttpServerOptions options;
  options.max_connections = cap_argument;
  auto server = LauncherServer::start(root.path(), dist, options);
  if (!server) return 1;
  const std::size_t cap = cap_argument != 0 ? cap_argument : std::clamp<std::size_t>(limit.rlim_cur / 8, 32, 2048);
  const std::size_t slow_count = 2 * cap;
  if (limit.rlim_cur < 2 * slow_count + 64) {
    std::fprintf(stderr, "descriptors: %llu, too few for %zu slow clients\n",
                 static_cast<unsigned long long>(limit.rlim_cur), slow_count);
    return 1;
  }
  std::printf("cap %zu, %zu slow clients (kinds in turn: %s; a byte every %lld ms), a whole GET every second for %d s\n",
              cap, slow_count, kinds.c_str(), static_cast<long long>(pause.count()), seconds);
  const long resident_before = status_kib("VmRSS");
  std::atomic<bool> stop{false};
  std::uint64_t connects = 0;
  std::thread slow([&] { trickle(server->port(), slow_count, pause, kinds, stop, connects); });
  // The slow clients fill the cap first.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::mutex waits_mutex;
  std::vector<double> waits;
  std::vector<std::thread> wholes;
  for (int i = 0; i < seconds; ++i) {
    wholes.emplace_back([&, port = server->port()] {
      const double wait = whole_request(port);
      std::lock_guard lock(waits_mutex);
      waits.push_back(wait);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  for (auto& whole : wholes) whole.join();
  stop.store(true);
  slow.join();
  // The slow clients have closed their ends; the server closes its own as it notices.
  const auto gone_by = Clock::now() + answer_limit;
  while (server->counts().open > 0 && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long resident_peak = status_kib("VmHWM");
  const long resident_after = status_kib("VmRSS");
  const vessmark::HttpServerCounts counts = server->counts();
  server->stop();
  std::vector<double> answered;
  for (double wait : waits) {
    if (wait >= 0) answered.push_back(wait);
  }
  std::sort(answered.begin(), answered.end());
  std::printf("answered %zu of %zu whole requests", answered.size(), waits.size());
  if (!answered.empty()) {
    std::printf("; wait median %.2f s, worst %.2f s", answered[answered.size() / 2], answered.back());
  }
  std::printf("; slow clients connected %llu times\n", static_cast<unsigned long long>(connects));
  std::printf("closed for room %llu (lagging heads %llu, slow answers %llu); slow bodies cut %llu\n",
              static_cast<unsigned long long>(counts.evictions), static_cast<unsigned long long>(counts.lagging_heads_closed),
              static_cast<unsigned long long>(counts.slow_answers_cut), static_cast<unsigned long long>(counts.slow_bodies_cut));
  const bool goal = answered.size() == waits.size() && !answered.empty() && answered.back() <= 5.0;
  std::printf("goal: every whole request answered, worst wait <= 5 s: %s\n", goal ? "met" : "not met");
  const long growth = resident_after - resident_before;
  std::printf("resident before the slow clients %.1f MiB, peak %.1f MiB, after they left (%zu open) %.1f MiB\n",
              resident_before / 1024.0, resident_peak / 1024.0, counts.open, resident_after / 1024.0);
  std::printf("goal: back within 16 MiB of before: %s\n", growth <= 16 * 1024 ? "met" : "not met");
  return 0;
}
