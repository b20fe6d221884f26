// Sockets handed on: a program started in this process's place, and one started with a report
// channel, find the lent sockets open under the numbers their environment names, and nothing else
// of this process.
#include "platform/handle_handover.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file_descriptor.hpp"
#include "platform/reporting_program.hpp"

namespace vessmark {
namespace {

// The numbers, joined by commas, with "x" for none.
std::string naming(std::span<const int> numbers) {
  std::string text;
  for (const int number : numbers) text += (text.empty() ? "" : ",") + (number < 0 ? std::string("x") : std::to_string(number));
  return text;
}

// A script that prints the variable and, for each number it names, whether that descriptor is a
// socket, then whether the descriptor `closed` is open.
std::vector<std::string> probe(const std::string& closed) {
  return {"/bin/sh", "-c",
          "printf '%s' \"$LENT\"; for n in $(echo \"$LENT\" | tr ',' ' '); do [ \"$n\" = x ] && continue; "
          "if [ -S /proc/self/fd/$n ]; then printf ' socket'; else printf ' nothing'; fi; done; "
          "if [ -e /proc/self/fd/" + closed + " ]; then printf ' leaked'; fi"};
}

// Runs `body` in a child whose standard output is a pipe; answers what the child wrote.
template <typename Body>
std::string output_of_child(Body body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], 1);
    body();
    ::_exit(99);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

TEST(HandleHandover, ASocketLentToTheProgramInThisPlaceStaysOpenAndNamed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  FileDescriptor lent(pair[0]);
  // Close-on-exec and not lent: it closes. Out of the way of the numbers the program is given.
  FileDescriptor other(::fcntl(pair[1], F_DUPFD_CLOEXEC, 50));
  ::close(pair[1]);
  const std::string out = output_of_child([&] {
    const int sockets[] = {-1, lent.get()};
    const Status started = replace_this_process(probe(std::to_string(other.get())),
                                                {.sockets = sockets, .variable = "LENT", .naming = naming});
    std::fputs(("failed: " + started.error()).c_str(), stdout);
    std::fflush(stdout);
  });
  EXPECT_EQ(out, "x," + std::to_string(lent.get()) + " socket");
  // Close-on-exec again in this process after a start that failed; here it never failed.
  EXPECT_NE(::fcntl(lent.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(HandleHandover, AProgramThatCannotStartLeavesThisProcessAsItWas) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  FileDescriptor lent(pair[0]);
  FileDescriptor other(pair[1]);
  const int sockets[] = {lent.get()};
  const Status started =
      replace_this_process({"/nonexistent/program"}, {.sockets = sockets, .variable = "LENT", .naming = naming});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
  EXPECT_NE(::fcntl(lent.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(std::getenv("LENT"), nullptr);
}

TEST(HandleHandover, AProgramStartedWithAReportFindsTheLentSocketsAfterItsChannel) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  FileDescriptor lent(pair[0]);
  FileDescriptor other(::fcntl(pair[1], F_DUPFD_CLOEXEC, 50));
  ::close(pair[1]);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  // The probe writes to its standard output: this process's, which the test points at a pipe.
  const int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  ::dup2(write_end.get(), 1);
  const int sockets[] = {lent.get(), -1};
  auto arguments = probe(std::to_string(other.get()));
  arguments[2] = "printf '%s ' \"$REPORT\"; [ -p /proc/self/fd/$REPORT ] && printf 'channel '; " + arguments[2];
  auto started = start_reporting_program({.arguments = arguments,
                                          .report_variable = "REPORT",
                                          .starter_variable = "STARTER",
                                          .lent = {.sockets = sockets, .variable = "LENT", .naming = naming}});
  ::dup2(saved, 1);
  ::close(saved);
  write_end = FileDescriptor();
  ASSERT_TRUE(started) << started.error();
  std::string out;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  std::optional<std::string> how;
  while (!(how = (*started)->ended())) (void)(*started)->wait(std::chrono::milliseconds(100));
  EXPECT_EQ(*how, "exit code 0");
  EXPECT_FALSE((*started)->reported_up());
  EXPECT_EQ(out, "3 channel 4,x socket");
}

}  // namespace
}  // namespace vessmark
