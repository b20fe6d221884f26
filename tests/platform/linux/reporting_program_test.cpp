// The side of a program started to report: it takes its report channel only as a starter names it,
// and keeps whatever the variable names from the programs it starts in turn.
#include "platform/reporting_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/file_descriptor.hpp"

namespace vessmark {
namespace {

constexpr const char* report_variable = "VESSMARK_TEST_REPORT";

TEST(ReportChannel, IsTakenOnlyAsAStarterNamesItAndNoStartedProgramGetsWhatIsNamed) {
  const struct {
    const char* name;
    std::string (*spell)(int);
    bool pipe;
    bool taken;
  } cases[] = {
      {"plain", [](int fd) { return std::to_string(fd); }, true, true},
      {"with a leading zero", [](int fd) { return "0" + std::to_string(fd); }, true, false},
      {"with a sign", [](int fd) { return "+" + std::to_string(fd); }, true, false},
      {"with a blank", [](int fd) { return " " + std::to_string(fd); }, true, false},
      {"a file, plain", [](int fd) { return std::to_string(fd); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // inheritable, as a starter passes it
    FileDescriptor read_end(ends[0]);
    FileDescriptor write_end(ends[1]);
    FileDescriptor file(::open("/dev/null", O_WRONLY));
    const int named = c.pipe ? write_end.get() : file.get();
    ASSERT_EQ(::setenv(report_variable, c.spell(named).c_str(), 1), 0);
    auto channel = take_report_channel(report_variable);
    EXPECT_EQ(std::getenv(report_variable), nullptr);
    EXPECT_EQ(::fcntl(named, F_GETFD), FD_CLOEXEC) << "open, and for this process alone";
    EXPECT_EQ(channel != nullptr, c.taken);
    if (!channel) continue;
    (void)write_end.release();  // the channel holds it now
    channel->report_up();
    char byte = 0;
    EXPECT_EQ(::read(read_end.get(), &byte, 1), 1);
    EXPECT_EQ(::read(read_end.get(), &byte, 1), 0) << "closed once it said so";
  }
}

}  // namespace
}  // namespace vessmark
