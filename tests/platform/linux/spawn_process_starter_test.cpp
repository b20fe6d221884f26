#include "platform/linux/spawn_process_starter.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/file_descriptor.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;

TEST(SpawnProcessStarter, RunsTheArgumentVectorAndReapsTheChild) {
  testing::TempDir dir;
  // A space and shell syntax in an argument stay one literal argument.
  const auto marker = dir.path() / "made by touch; $(false)";
  SpawnProcessStarter starter;
  ASSERT_TRUE(starter.start({"touch", marker.string()}));
  ASSERT_TRUE(starter.start({"/bin/true"}));
  ASSERT_TRUE(starter.wait_all_reaped(30s));
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Nothing is left to reap: no zombie stays behind.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnProcessStarter, FailsWithTheSystemsTextWhenNothingCanStart) {
  SpawnProcessStarter starter;
  EXPECT_EQ(starter.start({"vessmark-no-such-program"}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(starter.start({}).error(), "no program to start");
  EXPECT_EQ(starter.start({"/bin/true", std::string("a\0b", 3)}).error(), "an argument holds a NUL character");
  EXPECT_TRUE(starter.wait_all_reaped(0ms));
}

TEST(SpawnProcessStarter, TheChildInheritsNoOpenDescriptor) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // deliberately without close-on-exec
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  SpawnProcessStarter starter;
  ASSERT_TRUE(starter.start({"sleep", "1"}));
  write_end.reset();
  // Had the child kept a copy of the write end, the pipe would not hang up while it runs.
  pollfd entry{.fd = read_end.get(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&entry, 1, 0), 1);
  EXPECT_TRUE(entry.revents & POLLHUP);
  EXPECT_TRUE(starter.wait_all_reaped(30s));
}

}  // namespace
}  // namespace vessmark
