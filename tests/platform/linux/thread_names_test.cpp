// The threads the platform backend starts carry names of their own: the waiter of each started
// program and the single-instance listener.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/temp_dir.hpp"
#include "fixtures/thread_names.hpp"
#include "platform/linux/spawn_process_starter.hpp"
#include "platform/linux/unix_instance_channel.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;

TEST(PlatformThreads, TheProcessWaiterIsNamed) {
  testing::TempDir dir;
  // The program waits for a writer on the FIFO, so its waiter is there to be seen.
  const auto fifo = dir.path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SpawnProcessStarter starter;
  const auto before = test::threads_now();
  ASSERT_TRUE(starter.start({"cat", fifo.string()}));
  EXPECT_EQ(test::threads_started_since(before, {"process-waiter"}), std::vector<std::string>{"process-waiter"});
  // Lets it end: the writer opens once cat reads, then closes.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  EXPECT_TRUE(starter.wait_all_reaped(30s));
}

TEST(PlatformThreads, TheInstanceListenerIsNamed) {
  testing::TempDir dir;
  const auto before = test::threads_now();
  auto listener = claim_instance(dir.path() / "net.vessmark.test", InstanceMessage{{"launcher"}, "/"},
                                 [](InstanceMessage) {});
  ASSERT_TRUE(listener && *listener);
  EXPECT_EQ(test::threads_started_since(before, {"instance-listen"}), std::vector<std::string>{"instance-listen"});
}

}  // namespace
}  // namespace vessmark
