/*
 * Checks that the executable path names this test binary and its folder, also after the running
 * file is removed and rewritten. The replacement case spawns a copy of this program that runs only
 * the probe case, and the probe replaces the copy's own file.
 */
#include "platform/linux/process_facts.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixtures/temp_dir.hpp"

extern char** environ;

namespace vessmark {
namespace {

TEST(ProcessFacts, ExecutablePathAndFolder) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "tests_platform_linux");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
  EXPECT_EQ(executable_dir().value(), exe->parent_path());
}

// Runs in a copy of this program started by the case below: replaces its own file the way a
// self-update does and checks that the path still names the (new) file.
TEST(ProcessFacts, ReplacedExecutableProbe) {
  const char* expected = std::getenv("VESSMARK_EXE_PROBE");
  if (expected == nullptr) GTEST_SKIP() << "runs only inside the replacement case";
  const std::filesystem::path path(expected);
  // Removing the running file and writing a new one under the same name, as a self-update does;
  // the path must then name the new file.
  std::filesystem::remove(path);
  std::ofstream(path) << "the new launcher";
  EXPECT_EQ(executable_path().value(), path);
  EXPECT_EQ(executable_dir().value(), path.parent_path());
}

TEST(ProcessFacts, ExecutablePathNamesTheFileThatReplacedTheRunningOne) {
  // Inside the spawned copy this case skips, so the copy starts no copy of its own.
  if (std::getenv("VESSMARK_EXE_PROBE") != nullptr) GTEST_SKIP();
  testing::TempDir dir;
  const auto copy = dir.path() / "launcher copy";
  std::filesystem::copy_file(executable_path().value(), copy);
  const std::string probe = "VESSMARK_EXE_PROBE=" + copy.string();
  // The probe variable goes in front of this process's own environment, which the copy otherwise
  // inherits unchanged.
  std::vector<char*> env{const_cast<char*>(probe.c_str())};
  for (char** variable = environ; *variable != nullptr; ++variable) env.push_back(*variable);
  env.push_back(nullptr);
  std::string program = copy.string();
  std::string filter = "--gtest_filter=ProcessFacts.ReplacedExecutableProbe";
  std::string quiet = "--gtest_brief=1";
  char* argv[] = {program.data(), filter.data(), quiet.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The copy exits with status zero only when its probe case passed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vessmark
