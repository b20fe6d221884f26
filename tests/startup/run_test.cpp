#include "app/startup/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "app/launcher_config.hpp"
#include "core/file_io.hpp"

namespace vessmark {
namespace {

// Recursion that no optimiser can turn into a loop; the limit is never reached in practice.
volatile int recursion_limit = 1 << 30;
int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= recursion_limit) return frame[0];
  return overflow(depth + 1) + frame[0];
}

// The main thread has no name of its own (it carries the process's), yet the crash line calls it
// 'main'.
TEST(StackOverflowReporterDeathTest, CallsTheMainThreadMain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        begin_process();
        overflow(0);
      },
      "thread 'main' has overflowed its stack");
}

// Only a fault that ran off the stack is called an overflow: a null or wild pointer dies of its own
// signal without the line, so a crash report is not read as a recursion.
TEST(StackOverflowReporterDeathTest, OtherFaultsAreNotCalledOverflows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto no_overflow_line = testing::Not(testing::HasSubstr("overflowed its stack"));
  for (const std::uintptr_t address : {std::uintptr_t{16}, std::uintptr_t{4096}, ~std::uintptr_t{0} - 4095}) {
    SCOPED_TRACE(address);
    EXPECT_EXIT(
        {
          begin_process();
          *reinterpret_cast<volatile int*>(address) = 1;
        },
        testing::KilledBySignal(SIGSEGV), no_overflow_line);
  }
}

// On Linux the main thread's name is the process's: ps, top and pgrep must still find the program
// by its own name once start-up has run.
TEST(ProcessName, StaysTheProgramsOwnAfterStartUp) {
  const auto comm = [] {
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
  };
  const std::string program = std::string(program_invocation_short_name).substr(0, 15);
  ASSERT_EQ(comm(), program);
  begin_process();
  EXPECT_EQ(comm(), program);
}

// The local servers cap their connections by the soft limit, which is often 1024 under a hard
// limit many times higher.
TEST(DescriptorLimit, StartUpRaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit low = before;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  begin_process();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

// Starts the process as the launcher does, then saves changed settings over `file` under a
// file-size limit (`ulimit -f`) smaller than they are; ends with 0 when the save failed, naming
// the failure on standard error, and left the old settings and nothing else in the folder.
[[noreturn]] void save_past_a_file_size_limit(const std::filesystem::path& file, const std::string& before) {
  begin_process();
  rlimit unbounded{};
  ::getrlimit(RLIMIT_FSIZE, &unbounded);
  const rlimit small{64, unbounded.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  LauncherConfig changed = default_launcher_config();
  changed.discord_app_id = "123";
  const Status saved = store_launcher_config(file, changed);
  // The limit goes before anything else is written: the test's own output goes to a file.
  ::setrlimit(RLIMIT_FSIZE, &unbounded);
  std::cerr << (saved ? "saved" : saved.error()) << std::endl;
  const bool kept = read_file(file, record_file_cap).value_or("") == before;
  const bool alone = std::distance(std::filesystem::directory_iterator(file.parent_path()),
                                   std::filesystem::directory_iterator()) == 1;
  std::filesystem::remove_all(file.parent_path());  // this process's own folder: it ends here
  std::exit(!saved && kept && alone ? 0 : 1);
}

// Under a file-size limit smaller than the settings, a save fails with its error and the old
// settings stay, with no temporary file left; the process goes on.
TEST(FileSizeLimitDeathTest, ASavePastTheLimitFailsAndTheLauncherGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char pattern[] = "/tmp/vessmark-fsize-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "launcher.json";
  ASSERT_TRUE(store_launcher_config(file, default_launcher_config()));
  const std::string before = read_file(file, record_file_cap).value_or("");
  EXPECT_EXIT(save_past_a_file_size_limit(file, before), ::testing::ExitedWithCode(0),
              "launcher\\.json: File too large \\(os error 27\\)");
  std::filesystem::remove_all(pattern);
}

TEST(ContextThread, BuildsTheContextWithALargeStack) {
  const AppContext context = build_context_on_its_own_thread();
  EXPECT_EQ(context.identifier, "net.vessmark.launcher");
  EXPECT_EQ(context.windows.size(), 1u);
}

// The window state lies in the launcher's roaming folder; a folder the system cannot name is left
// empty, and the shell writes nothing there.
TEST(LauncherShellOptions, TheShellWritesOnlyInTheLaunchersOwnFolders) {
  const AppContext context = build_context_on_its_own_thread();
  const std::filesystem::path roaming = "/home/ann/.config/net.vessmark.launcher";
  struct Case {
    std::map<KnownFolder, std::filesystem::path> known;
    std::filesystem::path window_state;
  };
  const Case cases[] = {
      {{{KnownFolder::roaming_app_data, roaming}}, roaming},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const ShellOptions options = launcher_shell_options(context, FixedKnownFolders(c.known));
    EXPECT_EQ(options.app_id, "net.vessmark.launcher");
    EXPECT_EQ(options.window_state_folder, c.window_state);
  }
}

TEST(ThreadNames, AreCutToWhatTheSystemKeeps) {
  char name[32] = {};
  // A thread of its own: naming the main thread would rename the process.
  std::thread([&name] {
    name_this_thread("a-very-long-thread-name");
    pthread_getname_np(pthread_self(), name, sizeof name);
  }).join();
  EXPECT_STREQ(name, "a-very-long-thr");
}

}  // namespace
}  // namespace vessmark
