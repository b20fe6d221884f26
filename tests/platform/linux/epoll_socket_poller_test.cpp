#include "platform/linux/epoll_socket_poller.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

namespace vessmark {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0); }
  ~SocketPair() {
    for (const int end : ends) {
      if (end >= 0) close(end);
    }
  }
  std::array<int, 2> ends{-1, -1};
};

std::size_t ready_now(SocketPoller& poller, std::array<SocketPoller::Ready, 4>& ready) {
  const auto count = poller.wait(ready, 0ns);
  EXPECT_TRUE(count) << count.error();
  return count.value_or(0);
}

TEST(EpollSocketPoller, ReportsWhatIsAskedUnderItsTag) {
  EpollSocketPoller poller;
  SocketPair pair;
  std::array<SocketPoller::Ready, 4> ready{};
  const int socket = pair.ends[0];

  ASSERT_TRUE(poller.watch(socket, 7, true, true));
  ASSERT_EQ(ready_now(poller, ready), 1u);
  EXPECT_EQ(ready[0].tag, 7u);
  EXPECT_FALSE(ready[0].readable);
  EXPECT_TRUE(ready[0].writable);

  // Watched again, for reading alone and under another tag: nothing until the peer writes.
  ASSERT_TRUE(poller.watch(socket, 8, true, false));
  EXPECT_EQ(ready_now(poller, ready), 0u);
  ASSERT_EQ(write(pair.ends[1], "x", 1), 1);
  ASSERT_EQ(ready_now(poller, ready), 1u);
  EXPECT_EQ(ready[0].tag, 8u);
  EXPECT_TRUE(ready[0].readable);

  // A hung-up socket reads as readable, whatever was asked.
  ASSERT_TRUE(poller.watch(socket, 9, false, true));
  close(pair.ends[1]);
  pair.ends[1] = -1;
  ASSERT_EQ(ready_now(poller, ready), 1u);
  EXPECT_EQ(ready[0].tag, 9u);
  EXPECT_TRUE(ready[0].readable);

  poller.forget(socket);
  EXPECT_EQ(ready_now(poller, ready), 0u);
}

TEST(EpollSocketPoller, AWakeEndsAWaitWithoutLimit) {
  EpollSocketPoller poller;
  std::array<SocketPoller::Ready, 4> ready{};
  // Before the wait: the next one returns at once.
  poller.wake();
  EXPECT_EQ(poller.wait(ready, std::nullopt), Result<std::size_t>(0));
  // From another thread, during the wait (or just before it).
  std::thread waker([&poller] { poller.wake(); });
  EXPECT_EQ(poller.wait(ready, std::nullopt), Result<std::size_t>(0));
  waker.join();
}

// A socket forgotten before it is closed reports nothing more, even while a child process holds a
// copy of it; closed without that, the copy keeps reporting under the old tag.
TEST(EpollSocketPoller, AForgottenSocketIsSilentThoughAChildHoldsACopy) {
  for (const bool forget_first : {true, false}) {
    EpollSocketPoller poller;
    SocketPair pair;
    std::array<SocketPoller::Ready, 4> ready{};
    ASSERT_TRUE(poller.watch(pair.ends[0], 5, true, false));
    std::array<int, 2> hold{};
    ASSERT_EQ(pipe2(hold.data(), O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
      // Keeps its copies until the parent closes the pipe.
      close(hold[1]);
      char byte = 0;
      (void)!read(hold[0], &byte, 1);
      _exit(0);
    }
    ASSERT_GT(child, 0);
    close(hold[0]);
    if (forget_first) poller.forget(pair.ends[0]);
    close(pair.ends[0]);
    pair.ends[0] = -1;
    EXPECT_EQ(write(pair.ends[1], "x", 1), 1);
    EXPECT_EQ(ready_now(poller, ready), forget_first ? 0u : 1u) << (forget_first ? "forgotten" : "only closed");
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
  }
}

}  // namespace
}  // namespace vessmark
