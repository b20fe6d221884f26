// A server for the connection-cap tests, in a process of its own so that the descriptors it may use
// can run out while its clients' cannot. Four workers answer every request 200 "ok".
//   capped_server CAP [FREE]
// CAP is the connection cap; FREE, when given, is how many descriptors are left free once it
// listens (the others are held, as by a process that keeps many files open). A request body is read
// up to 64 KiB before the answer. It writes its port on
// the first line, then one line of counts for each line it reads: open, most open, accepts, wakeups
// and evictions. It stops at the end of its input.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "static_server/http_server.hpp"

using namespace vessmark;

namespace {

// Holds every descriptor but `free` of them, and returns the held ones.
std::vector<int> hold_all_descriptors_but(int free) {
  // A lower limit first, so that holding the rest takes a moment.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 1024) {
    limit.rlim_cur = 1024;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<int> held;
  for (int fd; (fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) held.push_back(fd);
  for (int i = 0; i < free && !held.empty(); ++i) {
    ::close(held.back());
    held.pop_back();
  }
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CAP [FREE]\n", argv[0]);
    return 2;
  }
  HttpServerOptions options;
  options.max_connections = std::stoul(argv[1]);
  options.io_threads = 2;
  // Bodies are read before a worker sees the request, so a client that trickles one holds its
  // connection busy for as long as it likes.
  options.body_limit = [](ServerRequest&) { return BodyRead{64 * 1024, true}; };
  // Only the cap closes an idle connection here, however slowly the test runs; and no head or
  // body runs out of time or pace.
  options.request_time_limit = std::chrono::minutes(10);
  options.head_time_limit = std::chrono::minutes(10);
  options.body_pace_interval = std::chrono::minutes(10);
  auto made = HttpServer::bind(0, options);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  const std::shared_ptr<HttpServer> server = *made;
  server->run();
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([server] {
      while (auto pending = server->next())
        pending->respond(ServerResponse{200, {{"Content-Type", "text/plain"}}, "ok", {}});
    });
  }
  const std::vector<int> held = argc > 2 ? hold_all_descriptors_but(std::stoi(argv[2])) : std::vector<int>{};
  std::printf("%u\n", server->port());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    const HttpServerCounts counts = server->counts();
    std::printf("%zu %zu %llu %llu %llu\n", counts.open, counts.most_open,
                static_cast<unsigned long long>(counts.accepts), static_cast<unsigned long long>(counts.wakeups),
                static_cast<unsigned long long>(counts.evictions));
    std::fflush(stdout);
  }
  for (int fd : held) ::close(fd);
  server->stop();
  for (auto& worker : workers) worker.join();
  return 0;
}
