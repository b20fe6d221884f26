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

#include <future>
#include <set>
#include <thread>
#include <vector>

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

class PortHandOver : public ServerFixture {
 protected:
  // A listener one case kept and no server took must not reach the next case's servers.
  void TearDown() override {
    drop_lent_listeners();
    ServerFixture::TearDown();
  }
};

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
// the old one accepts on the same socket again. A connection it had open and idle closes at the
// pause: its client's next request goes to the new launcher.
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
  EXPECT_TRUE(kept.closed_by_peer());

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

// The install exchanges the install folder right after the servers stop accepting, and the old
// launcher serves its own release by its path there. So a paused server finishes what each of its
// connections holds (an answer going out, a request begun, one read whole) and then closes them:
// nothing it answers comes from the release swapped in, nothing a client sent is cut off, and the
// client's next request waits, on a new connection, for whichever launcher accepts next. Here the
// new launcher fails: the folders go back and the old server accepts again.
TEST_F(PortHandOver, APausedServerAnswersWhatItHoldsAndNothingOfTheReleaseSwappedIn) {
  // Far more than the sockets hold for a reader with a small window: its answer is still going out
  // when the pause comes.
  const std::string old_big(4 << 20, 'o');
  const fs::path swapped_in = root / "swapped-in";
  const fs::path put_aside = root / "put-aside";
  enum class AtPause { never_used, idle, head_begun, request_whole, answer_going_out };
  const struct {
    const char* name;
    AtPause at_pause;
  } cases[] = {
      {"a connection that has sent nothing yet", AtPause::never_used},
      {"an idle kept-alive connection", AtPause::idle},
      {"a request whose head has begun", AtPause::head_begun},
      {"a request sent whole", AtPause::request_whole},
      {"an answer going out", AtPause::answer_going_out},
  };
  write_text(dist / "index.html", "<h1>old</h1>");
  write_text(dist / "big.bin", old_big);
  const std::uint16_t port = start_live();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string get = "GET /index.html HTTP/1.1\r\n" + host + "\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(swapped_in / "index.html", "<h1>new</h1>");
    write_text(swapped_in / "big.bin", std::string(old_big.size(), 'n'));
    RawConnection kept(port, c.at_pause == AtPause::answer_going_out ? 16384 : 0);
    if (c.at_pause != AtPause::never_used) {
      kept.send(get);
      ASSERT_EQ(kept.read_response().body, "<h1>old</h1>");
    }
    // Taken by the server before the pause, not left waiting in the listener's queue.
    for (int i = 0; i < 10'000 && live_server->open_connections() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.at_pause == AtPause::head_begun) kept.send("GET /index.html HTTP/1.1\r\n");
    if (c.at_pause == AtPause::request_whole) kept.send(get);
    if (c.at_pause == AtPause::answer_going_out) kept.send("GET /big.bin HTTP/1.1\r\n" + host + "\r\n");

    // The pause waits for what the connection holds, so the client finishes its part meanwhile.
    auto paused = std::async(std::launch::async, [this] { return live_server->http()->pause_accepting(); });
    if (c.at_pause == AtPause::head_begun) {
      // The rest of the head comes once the server has stopped accepting: its answer is the last.
      while (live_server->http()->accepting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      kept.send(host + "\r\n");
    }
    if (c.at_pause != AtPause::idle && c.at_pause != AtPause::never_used) {
      const RawResponse held = kept.read_response();
      if (c.at_pause == AtPause::answer_going_out) {
        EXPECT_EQ(held.body.size(), old_big.size());
        EXPECT_TRUE(held.body == old_big) << "the answer in flight is the old release's, whole";
      } else {
        EXPECT_EQ(held.body, "<h1>old</h1>");
        // Answered under the pause: the client learns that the connection ends with it. (A request
        // sent whole may have been answered before the pause began.)
        if (c.at_pause == AtPause::head_begun) {
          EXPECT_EQ(held.header("Connection"), "close");
        }
      }
    }
    ASSERT_TRUE(paused.get());

    // The install swaps the folders; the client sends its next request on the connection it kept.
    fs::rename(dist, put_aside);
    fs::rename(swapped_in, dist);
    kept.send(get);
    EXPECT_TRUE(kept.closed_by_peer()) << "the paused server reads no further request and closes cleanly";

    // The new launcher did not come up: its release goes, the old one comes back, and the server
    // accepts again. A new connection gets the old release.
    fs::rename(dist, swapped_in);
    fs::rename(put_aside, dist);
    ASSERT_TRUE(live_server->http()->resume_accepting());
    EXPECT_EQ(request(port, "GET", "/index.html").body, "<h1>old</h1>");
    fs::remove_all(swapped_in);
  }
}

// The folder exchange needs only that no request is left that a server would resolve to a file
// after it: an answer already going out comes from a file opened before, which the exchange cannot
// change. So a pause does not wait for a reader that takes its answer slowly, and does not cut it
// off: here the reader takes nothing until the pause has returned and the folders were exchanged,
// and still gets the old release's file whole. Through a failing update the server then accepts
// again; through a successful one the old launcher ends only once its answers have gone out.
TEST_F(PortHandOver, AnAnswerGoingOutGoesOnToItsEndThroughThePauseAndTheExchange) {
  const std::string old_big(4 << 20, 'o');
  write_text(dist / "big.bin", old_big);
  write_text(dist / "index.html", "<h1>old</h1>");
  const fs::path swapped_in = root / "swapped-in";
  const fs::path put_aside = root / "put-aside";
  const std::uint16_t port = start_live();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const bool update_succeeds : {false, true}) {
    SCOPED_TRACE(update_succeeds ? "a successful update" : "a failing update");
    write_text(swapped_in / "big.bin", std::string(old_big.size(), 'n'));
    // The last round's connection has closed on the server's side too, so that the count below
    // counts this round's.
    for (int i = 0; i < 10'000 && live_server->open_connections() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RawConnection reader(port, 16384);
    reader.send("GET /big.bin HTTP/1.1\r\n" + host + "\r\n");
    // Its answer has begun: the file is open and fills what the sockets hold.
    for (int i = 0; i < 10'000 && live_server->open_connections() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(live_server->http()->pause_accepting());
    fs::rename(dist, put_aside);
    fs::rename(swapped_in, dist);
    if (!update_succeeds) {
      fs::rename(dist, swapped_in);
      fs::rename(put_aside, dist);
      ASSERT_TRUE(live_server->http()->resume_accepting());
      const RawResponse answer = reader.read_response();
      EXPECT_EQ(answer.body.size(), old_big.size());
      EXPECT_TRUE(answer.body == old_big) << "the whole file of the release it was asked of";
      EXPECT_EQ(request(port, "GET", "/index.html").body, "<h1>old</h1>");
      fs::remove_all(swapped_in);
      continue;
    }
    // The new launcher serves now; the old one waits for its answers before it ends, and its own
    // listener goes at once.
    auto finished = std::async(std::launch::async, [this] { live_server->http()->finish_answers(std::chrono::minutes(5)); });
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the answer has not gone out yet";
    const RawResponse answer = reader.read_response();
    EXPECT_EQ(answer.body.size(), old_big.size());
    EXPECT_TRUE(answer.body == old_big) << "the whole file of the release it was asked of";
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(live_server->open_connections(), 0u);
    fs::remove_all(dist);
    fs::rename(put_aside, dist);
  }
}

// A reader takes its answer at its own pace, also from a launcher that is on its way out: one that
// takes a burst and pauses, as a media element or a paced download does, leaves the sockets' buffers
// full and moves nothing for many intervals of the least pace, and still gets the old release's file
// whole, and the old launcher waits for it. Only a reader that has taken nothing for the time a pause
// in taking an answer has is cut, so that a reader that stopped for good does not keep the old
// launcher for its whole bound.
TEST_F(PortHandOver, TheOldLauncherLetsAReaderThatPausesTakeItsAnswerWholeAndCutsOneThatStopped) {
  std::string file(16 << 20, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 23);
  write_text(dist / "big.bin", file);
  // The pauses below last ten intervals of the least pace; the time a pause has stays the one a
  // running server gives.
  HttpServerOptions paced;
  paced.body_pace_interval = std::chrono::milliseconds(100);
  auto started = StaticServer::start(live->current, 0, bridge, "live", paced);
  ASSERT_TRUE(started) << started.error();
  live_server = std::move(*started);
  // A second launcher's server, whose answers may pause for a moment only.
  HttpServerOptions impatient = paced;
  impatient.request_time_limit = std::chrono::milliseconds(500);
  started = StaticServer::start(beta->current, 0, bridge, "beta", impatient);
  ASSERT_TRUE(started) << started.error();
  beta_server = std::move(*started);
  const auto get_big = [](std::uint16_t port) {
    return "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  };
  // Small receive buffers, so that the file cannot sit in the sockets whole.
  const int pausing = connect_loopback(live_server->port(), 65536);
  const int stopped = connect_loopback(beta_server->port(), 65536);
  ASSERT_GE(pausing, 0);
  ASSERT_GE(stopped, 0);
  for (const auto& [fd, port] : {std::pair{pausing, live_server->port()}, std::pair{stopped, beta_server->port()}}) {
    const std::string get = get_big(port);
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  }
  // Both answers have begun.
  char piece[65536];
  std::string taken;
  const ssize_t first = receive(pausing, piece, sizeof piece);
  ASSERT_GT(first, 0);
  taken.append(piece, static_cast<std::size_t>(first));
  ASSERT_GT(receive(stopped, piece, sizeof piece), 0);
  const std::shared_ptr<HttpServer> servers[] = {live_server->http(), beta_server->http()};
  ASSERT_TRUE(pause_together(servers));
  // The new launcher serves now; the old one waits for its answers before it ends.
  auto finishing = [](const std::shared_ptr<HttpServer>& server) {
    return std::async(std::launch::async, [server] { server->finish_answers(std::chrono::minutes(10)); });
  };
  auto paused_reader_done = finishing(live_server->http());
  auto stopped_reader_done = finishing(beta_server->http());
  // 2 MiB, then a second's pause, to the end.
  for (bool ended = false; !ended;) {
    for (std::size_t burst = 0; burst < (2u << 20) && !ended;) {
      const ssize_t n = receive(pausing, piece, sizeof piece);
      ended = n <= 0;
      if (!ended) taken.append(piece, static_cast<std::size_t>(n));
      burst += ended ? 0 : static_cast<std::size_t>(n);
    }
    if (!ended) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ::close(pausing);
  // The answer closes its connection (its server is paused), so the body is what came after the head.
  const std::size_t head_end = taken.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(taken.starts_with("HTTP/1.1 200 ")) << taken.substr(0, head_end);
  const std::string_view body = std::string_view(taken).substr(head_end + 4);
  EXPECT_EQ(body.size(), file.size()) << "the paused reader was cut";
  EXPECT_TRUE(body == file) << "the whole file of the release it was asked of";
  EXPECT_EQ(paused_reader_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The reader that stopped was cut long ago, and its server has ended its wait.
  EXPECT_EQ(stopped_reader_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(beta_server->open_connections(), 0u);
  std::size_t rest = 0;
  for (ssize_t n; (n = receive(stopped, piece, sizeof piece)) > 0;) rest += static_cast<std::size_t>(n);
  ::close(stopped);
  EXPECT_LT(rest, file.size()) << "a reader that took nothing was not cut";
}

// Both servers stop accepting before either waits for its connections, so that the live port's
// longest stall is one server's settling, not the sum of both: while the live server waits for a
// request whose head is still arriving, the beta server has stopped accepting already.
TEST_F(PortHandOver, BothServersStopAcceptingBeforeEitherSettles) {
  write_text(dist / "index.html", "<h1>old</h1>");
  const std::uint16_t port = start_live();
  start_beta();
  RawConnection begun(port);
  begun.send("GET /index.html HTTP/1.1\r\n");
  for (int i = 0; i < 10'000 && live_server->open_connections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::shared_ptr<HttpServer> servers[] = {live_server->http(), beta_server->http()};
  auto paused = std::async(std::launch::async, [&servers] { return pause_together(servers); });
  // Below the time a head has: only a beta server that waits for the live one meets it.
  for (int i = 0; i < 3'000 && beta_server->http()->accepting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(beta_server->http()->accepting()) << "the beta server still accepts while the live one settles";
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  begun.send("Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(begun.read_response().body, "<h1>old</h1>");
  ASSERT_TRUE(paused.get());
  ASSERT_TRUE(live_server->http()->resume_accepting());
  ASSERT_TRUE(beta_server->http()->resume_accepting());
  EXPECT_EQ(request(beta_server->port(), "GET", "/index.html").body, "<h1>old</h1>");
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

// What the environment may name that is no listener of ours: each stays open (this process may
// hold it for something else) but is made close-on-exec, so no program the launcher starts gets it;
// standard output and a closed number are left as they are. The server binds as usual.
TEST_F(PortHandOver, ANamedDescriptorThatIsNoLoopbackListenerIsKeptFromStartedPrograms) {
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

  const std::pair<std::string, int> inheritable[] = {
      {"a pipe", pipe_ends[0]},
      {"a file", file},
      {"a UDP socket", udp},
      {"a TCP socket that does not listen", bound_only},
      {"a listener on every address", any_address},
      {"an unbound unix socket", unix_socket},
  };
  for (const auto& [name, fd] : inheritable) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(loopback_listener_port(fd));
    ASSERT_EQ(descriptor_flags(fd) & FD_CLOEXEC, 0);
    ASSERT_EQ(::setenv(lent_variable, std::to_string(fd).c_str(), 1), 0);
    take_lent_listeners_from_environment(lent_variable);
    EXPECT_EQ(std::getenv(lent_variable), nullptr);
    EXPECT_EQ(descriptor_flags(fd), FD_CLOEXEC) << "open, and for this process alone";
  }
  const int output_flags = descriptor_flags(1);
  for (const auto& [name, fd] : {std::pair<std::string, int>{"standard output", 1}, {"a closed number", closed}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(loopback_listener_port(fd));
    ASSERT_EQ(::setenv(lent_variable, std::to_string(fd).c_str(), 1), 0);
    take_lent_listeners_from_environment(lent_variable);
    EXPECT_EQ(std::getenv(lent_variable), nullptr);
  }
  EXPECT_EQ(descriptor_flags(1), output_flags);
  EXPECT_LT(descriptor_flags(closed), 0);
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

// A lent listener that no server will take would hold its port, and a program the launcher starts
// that inherited it would hold it past the launcher's end. Every listener the list names is kept
// (close-on-exec) for a server or closed: one beyond the places a launcher lends, a second one on a
// port kept already, and one in a place no server has once the servers have started.
TEST_F(PortHandOver, EveryListenerNamedEndsKeptForAServerOrClosed) {
  write_text(dist / "index.html", "<h1>live</h1>");
  // Inheritable, as a lent listener arrives.
  auto inheritable_listener = [] {
    const int fd = listen_on(0);
    ::fcntl(fd, F_SETFD, 0);
    return fd;
  };
  const int live_lent = inheritable_listener();
  const int beta_lent = inheritable_listener();
  const int unplaced = inheritable_listener();
  const int ninth = inheritable_listener();
  const int same_port = ::dup(beta_lent);
  for (const int fd : {live_lent, beta_lent, unplaced, ninth, same_port}) ASSERT_GT(fd, 2);
  const auto live_port = loopback_listener_port(live_lent);
  const auto beta_port = loopback_listener_port(beta_lent);
  const auto unplaced_port = loopback_listener_port(unplaced);
  ASSERT_TRUE(live_port && beta_port && unplaced_port);
  // Places: the live server's, the beta server's (named twice, which is no harm), a place no server
  // has, another copy of the beta listener, empty ones, and the ninth.
  std::string list = std::to_string(live_lent) + "," + std::to_string(beta_lent) + "," + std::to_string(unplaced) +
                     "," + std::to_string(same_port) + "," + std::to_string(beta_lent);
  for (int place = 5; place < 8; ++place) list += ",";
  list += "," + std::to_string(ninth);
  ASSERT_EQ(::setenv(lent_variable, list.c_str(), 1), 0);
  take_lent_listeners_from_environment(lent_variable);
  EXPECT_EQ(std::getenv(lent_variable), nullptr);
  for (const int fd : {live_lent, beta_lent, unplaced}) EXPECT_EQ(descriptor_flags(fd), FD_CLOEXEC) << fd;
  EXPECT_LT(descriptor_flags(ninth), 0) << "a listener past the places a launcher lends is closed";
  EXPECT_LT(descriptor_flags(same_port), 0) << "a second listener on a port kept already is closed";

  ASSERT_EQ(start_live(), *live_port);
  ASSERT_EQ(start_beta(), *beta_port);
  EXPECT_EQ(request(*live_port, "GET", "/index.html").body, "<h1>live</h1>");
  EXPECT_EQ(descriptor_flags(unplaced), FD_CLOEXEC);
  drop_lent_listeners();
  EXPECT_LT(descriptor_flags(unplaced), 0);
  const int again = listen_on(*unplaced_port);
  EXPECT_GE(again, 0) << "its port is free again";
  ::close(again);
}

// A launcher names a lent listener by its plain number. A listener named otherwise ("018" for 18, a
// sign, a blank) is not taken, and no server serves on it, but it stays no program's to inherit:
// the web engine's processes would hold its port past the launcher's end.
TEST_F(PortHandOver, AListenerNamedInAnotherSpellingIsNotTakenButKeptFromStartedPrograms) {
  const struct {
    const char* name;
    std::string (*spell)(int);
  } spellings[] = {
      {"a leading zero", [](int fd) { return "0" + std::to_string(fd); }},
      {"two leading zeros", [](int fd) { return "00" + std::to_string(fd); }},
      {"a sign", [](int fd) { return "+" + std::to_string(fd); }},
      {"blanks", [](int fd) { return " " + std::to_string(fd) + " "; }},
  };
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    // Numbered past 9, as "018" names 18.
    const int bound = listen_on(0);
    const int listener = ::fcntl(bound, F_DUPFD, 18);
    ::close(bound);
    ASSERT_GE(listener, 18);
    ASSERT_EQ(descriptor_flags(listener), 0) << "inheritable, as a lent listener arrives";
    const auto port = loopback_listener_port(listener);
    ASSERT_TRUE(port);
    ASSERT_EQ(::setenv(lent_variable, spelling.spell(listener).c_str(), 1), 0);
    take_lent_listeners_from_environment(lent_variable);
    EXPECT_EQ(descriptor_flags(listener), FD_CLOEXEC) << "open, and for this process alone";
    EXPECT_TRUE(kept_lent_listeners().empty());
    EXPECT_FALSE(take_lent_listener(0));
    EXPECT_EQ(loopback_listener_port(listener), port);
    ::close(listener);
  }
}

// The list a launcher writes for the one after it, read back: each listener in its place, an empty
// place kept empty, and what is kept is what a launcher passes on again in the same places.
TEST_F(PortHandOver, TheListNamesEachListenerInItsPlace) {
  const int first = listen_on(0);
  const int third = listen_on(0);
  const std::vector<int> lent{first, -1, third};
  const std::string list = lent_listener_list(lent);
  EXPECT_EQ(list, std::to_string(first) + ",," + std::to_string(third));
  take_lent_listeners(list);
  EXPECT_EQ(kept_lent_listeners(), lent);
  EXPECT_EQ(lent_listener_list(kept_lent_listeners()), list);
  EXPECT_EQ(take_lent_listener(2), third);
  EXPECT_EQ(kept_lent_listeners(), std::vector<int>{first});
  EXPECT_FALSE(take_lent_listener(1));
  EXPECT_EQ(take_lent_listener(0), first);
  EXPECT_TRUE(kept_lent_listeners().empty());
  EXPECT_EQ(lent_listener_list({}), "");
  ::close(first);
  ::close(third);
}

// When the channel's own port was taken at start, the old launcher's server serves on a port the
// system chose. It lends that listener too, in the server's place in the list, and the new
// launcher's server goes on serving there: its port is the one the game and its line show, a
// connection made while neither accepts is answered, not reset, and another program holding the
// own port or not changes nothing. Both servers at once, started in the other order than they are
// listed.
TEST_F(PortHandOver, AServerOnAPortTheSystemChoseLendsItAndTheNewServerServesThere) {
  write_text(dist / "index.html", "<h1>old</h1>");
  const fs::path new_dist = root / "new-dist";
  write_text(new_dist / "index.html", "<h1>new</h1>");
  const auto new_live =
      create_client_channel(nullptr, "live", root / "client-new", new_dist, "bundled", std::nullopt);
  const auto new_beta =
      create_client_channel(nullptr, "beta", root / "client-beta-new", new_dist, "bundled", std::nullopt);
  // The channels' own ports, held by another program all along.
  const int live_own = listen_on(0);
  const int beta_own = listen_on(0);
  const auto live_own_port = loopback_listener_port(live_own);
  const auto beta_own_port = loopback_listener_port(beta_own);
  ASSERT_TRUE(live_own_port && beta_own_port);
  const std::uint16_t live_port = start_live();
  const std::uint16_t beta_port = start_beta();
  ASSERT_TRUE(live_server->http()->pause_accepting());
  ASSERT_TRUE(beta_server->http()->pause_accepting());
  const int live_lent = ::dup(live_server->http()->listener_descriptor());
  const int beta_lent = ::dup(beta_server->http()->listener_descriptor());
  ASSERT_EQ(::setenv(lent_variable, (std::to_string(live_lent) + "," + std::to_string(beta_lent)).c_str(), 1), 0);
  take_lent_listeners_from_environment(lent_variable);

  // Made while the old servers have stopped accepting and the new ones have not begun.
  auto get = [](std::uint16_t port) {
    return "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  };
  RawConnection live_waiting(live_port);
  live_waiting.send(get(live_port));
  RawConnection beta_waiting(beta_port);
  beta_waiting.send(get(beta_port));

  auto beta_successor = StaticServer::start(new_beta->current, *beta_own_port, bridge, "beta");
  auto live_successor = StaticServer::start(new_live->current, *live_own_port, bridge, "live");
  ASSERT_TRUE(live_successor && beta_successor);
  ASSERT_EQ((*live_successor)->port(), live_port);
  ASSERT_EQ((*beta_successor)->port(), beta_port);
  // The old servers end, as the old launcher does: the new ones hold the sockets alone.
  live_server.reset();
  beta_server.reset();
  EXPECT_EQ(live_waiting.read_response().body, "<h1>new</h1>");
  EXPECT_EQ(beta_waiting.read_response().body, "<h1>new</h1>");
  for (int i = 0; i < 2 * static_server_workers; ++i) {
    EXPECT_EQ(request(live_port, "GET", "/index.html").body, "<h1>new</h1>") << i;
    EXPECT_EQ(request(beta_port, "GET", "/index.html").body, "<h1>new</h1>") << i;
  }
  ::close(live_own);
  ::close(beta_own);
}

}  // namespace
}  // namespace vessmark::test
