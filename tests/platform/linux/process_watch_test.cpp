/*
 * Tests the reading of /proc stat lines and the process watch built on it. The parser must count
 * fields from the last closing parenthesis, the processor time must include work of children that
 * have not been waited for, and the watch must tell a process's program and its end.
 */
#include "platform/linux/process_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/linux/proc_stat.hpp"

namespace vessmark {
namespace {

TEST(ProcStat, CountsTheFieldsFromTheLastParenthesis) {
  const std::string numbers = " 42 1 1 0 -1 4194368 100 0 0 0 7 3 20 10 20 0 1 0 100 1 1";
  const struct {
    std::string line;
    // In the shared numbers, 40 is 7 + 3 + 20 + 10: the user and system times and the waited-for
    // children's user and system times that follow the flags 4194368 and four fault counts.
    std::optional<long long> times;  // nothing: no stat line
    pid_t parent = 0;
  } cases[] = {
      {"123 (vessmark-launch) S" + numbers, 40, 42},
      {"123 (a) b) S" + numbers, 40, 42},
      {"123 () S 1 2 3) S" + numbers, 40, 42},
      {"123 (x (y)) R" + numbers, 40, 42},
      {"123 (no end S" + numbers, std::nullopt},
      {"123 (short) S 42 1 1", std::nullopt},
      {"123 (bad) S -5 1 1 0 -1 4194368 100 0 0 0 7 3 20 10", std::nullopt},
      {"123 (huge) S 42 1 1 0 -1 4194368 100 0 0 0 9223372036854775807 9223372036854775807 0 0", std::nullopt},
      {"", std::nullopt},
  };
  // Rejected lines: no closing parenthesis, too few fields, a negative parent (-5), and times
  // whose sum overflows a long long.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto stat = parse_proc_stat(c.line);
    ASSERT_EQ(stat.has_value(), c.times.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->times, *c.times);
    EXPECT_EQ(stat->parent, c.parent);
    EXPECT_EQ(stat->flags, 4194368u);
  }
}

// The work of a child that the watched process has not waited for yet counts too.
TEST(ProcessWatch, CountsTheWorkOfTheProcessesBelow) {
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  // Its own process group, so that the child it makes ends with it.
  (void)::setpgid(parent, parent);
  if (parent == 0) {
    (void)::setpgid(0, 0);
    if (::fork() == 0) {
      // Spins for half a second of processor time, then sleeps unwaited, so its work shows only
      // through the descendants count.
      const std::clock_t until = std::clock() + CLOCKS_PER_SEC / 2;
      volatile unsigned long spins = 0;
      while (std::clock() < until) spins = spins + 1;
      ::pause();
    }
    ::pause();
  }
  // The parent itself only waits: all the work is its child's.
  long long seen = 0;
  // Polls up to 500 times with 20 ms sleeps, about 10 s, until the count reaches 10.
  for (int look = 0; look < 500 && seen < 10; ++look) {
    seen = processor_time_with_descendants(parent);
    ::usleep(20'000);
  }
  EXPECT_GE(seen, 10);
  EXPECT_FALSE(process_is_ending(parent));
  ::kill(-parent, SIGKILL);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // Killed and reaped, the process is gone and the count is -1.
  EXPECT_EQ(processor_time_with_descendants(parent), -1);
}

TEST(ProcessWatch, TellsTheProgramAndTheEndOfAProcess) {
  EXPECT_EQ(process_program(::getpid()), std::filesystem::canonical("/proc/self/exe"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Only a valid watch descriptor is required to turn readable within 10 s of the child's end.
  const FileDescriptor end = watch_process_end(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (end) {
    pollfd entry{.fd = end.get(), .events = POLLIN, .revents = 0};
    EXPECT_EQ(::poll(&entry, 1, 10'000), 1);
  }
  EXPECT_EQ(process_program(child), std::nullopt);
}

}  // namespace
}  // namespace vessmark
