// The launcher starts programs from several threads (the browser, the media helper, the web
// engine's processes) while its servers accept connections on theirs: no program it starts may
// hold a connection the server accepted, whatever moment it is started at.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "static_server/http_server.hpp"

extern char** environ;

namespace vessmark {
namespace {

// The socket inodes among `pid`'s descriptors ("socket:[123]" links in /proc).
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.native().starts_with("socket:[")) {
      inodes.insert(target.native().substr(8, target.native().size() - 9));
    }
  }
  return inodes;
}

// Connects to 127.0.0.1:port and closes at once, over and over, until told to stop.
void connect_until(std::uint16_t port, const std::atomic<bool>& stop, std::atomic<int>& connected) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (!stop.load()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) ++connected;
    ::close(fd);
  }
}

// Two threads connect to a server while this one starts programs; each program's descriptors are
// looked at. A socket marked close-on-exec only after it was accepted would be held by a program
// started in between.
TEST(InheritedConnections, NoStartedProgramHoldsAnAcceptedConnection) {
  constexpr int programs = 400;
  HttpServerOptions options;
  options.io_threads = 2;
  auto made = HttpServer::bind(0, std::move(options));
  ASSERT_TRUE(made) << made.error();
  const std::shared_ptr<HttpServer> server = *made;
  server->run();
  const std::uint16_t port = server->port();

  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) clients.emplace_back(connect_until, port, std::cref(stop), std::ref(connected));

  // Each program holds what it inherited until it is looked at: its descriptors are its own once it
  // runs its program (posix_spawn returns after that), and /proc shows them.
  const char* arguments[] = {"/bin/sleep", "600", nullptr};
  int started = 0, holding = 0;
  for (int i = 0; i < programs; ++i) {
    pid_t child = 0;
    if (::posix_spawn(&child, arguments[0], nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0) {
      continue;
    }
    ++started;
    // The only sockets it could hold are the server's (its listener and the connections it accepted):
    // the clients' ends are close-on-exec from their birth. Which one is not told by /proc once the
    // server has shut the connection.
    if (!sockets_of(child).empty()) ++holding;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  stop = true;
  for (auto& client : clients) client.join();
  server->stop();

  EXPECT_EQ(started, programs);
  EXPECT_GT(connected.load(), 0);
  EXPECT_EQ(holding, 0) << holding << " of " << started << " programs held a socket of the server ("
                        << connected.load() << " connections made)";
}

}  // namespace
}  // namespace vessmark
