#include "launcher_update/install_folder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "probe_process.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;

TEST(InstalledLauncherFor, NamesTheInstalledLauncherOfAReplacedFolderOnly) {
  const struct {
    std::string executable;
    std::optional<std::string> installed;
  } cases[] = {
      {"/apps/.Vessmark.update-a1B2c3/Vessmark/vessmark-launcher", "/apps/Vessmark/vessmark-launcher"},
      {"/apps/Vessmark/vessmark-launcher", std::nullopt},
      {"/apps/.Vessmark.update-a1B2c/Vessmark/vessmark-launcher", std::nullopt},
      {"/apps/.Vessmark.update-a1B2c3/Other/vessmark-launcher", std::nullopt},
      {"/apps/.Vessmark.update-a1B2c3x/Vessmark/vessmark-launcher", std::nullopt},
      {"/vessmark-launcher", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const auto installed = installed_launcher_for(c.executable);
    EXPECT_EQ(installed ? std::optional<std::string>(installed->string()) : std::nullopt, c.installed);
  }
}

// The probe's parts, handed down through the environment.
constexpr const char* role_variable = "VESSMARK_REPLACED_PROBE_ROLE";          // "old" or "new"
constexpr const char* install_variable = "VESSMARK_REPLACED_PROBE_INSTALL";    // the new launcher's file
constexpr const char* first_thread_variable = "VESSMARK_REPLACED_PROBE_END_FIRST";  // "1": end the first thread
constexpr const char* result_prefix = "replaced launcher: ";

const char* result_name(ReplacedLauncher result) {
  switch (result) {
    case ReplacedLauncher::none: return "none";
    case ReplacedLauncher::ended: return "ended";
    case ReplacedLauncher::running: return "running";
  }
  return "?";
}

// The old launcher's side: starts the new launcher's side, then stays until its standard input
// closes. With the first thread ended first, it is what a launcher looks like while it ends: its
// first thread has let go of the memory (and of the program link with it), while the thread that
// started the new launcher still runs.
[[noreturn]] void play_old_launcher(bool end_first_thread) {
  const std::string program = own_program().string();
  auto start_and_stay = [program] {
    std::vector<std::string> arguments{program, "--gtest_filter=ReplacedLauncherProbe.*", "--gtest_brief=1"};
    if (spawn(arguments, {std::string(role_variable) + "=new"}, nullptr) < 0) std::_Exit(3);
    char byte;
    while (::read(0, &byte, 1) != 0 && errno == EINTR) {
    }
    std::_Exit(0);
  };
  if (!end_first_thread) start_and_stay();
  std::thread([start_and_stay, pid = ::getpid()] {
    // Until the first thread has ended and its program link has gone with its memory.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
      std::error_code gone;
      (void)std::filesystem::read_symlink(link, gone);
      if (gone) break;
      if (std::chrono::steady_clock::now() > deadline) std::_Exit(4);
      std::this_thread::sleep_for(1ms);
    }
    start_and_stay();
  }).detach();
  ::syscall(SYS_exit, 0);  // this thread alone
  std::_Exit(5);
}

// Runs only in the processes that the cases below start.
TEST(ReplacedLauncherProbe, Run) {
  const char* role = std::getenv(role_variable);
  if (role == nullptr) GTEST_SKIP() << "runs only inside the replaced-launcher cases";
  if (std::string(role) == "old") {
    const char* first = std::getenv(first_thread_variable);
    play_old_launcher(first != nullptr && std::string(first) == "1");
  }
  const char* install = std::getenv(install_variable);
  ASSERT_NE(install, nullptr);
  // The old launcher stays until the case has read this, so only a wait that times out ends.
  const ReplacedLauncher result = await_replaced_launcher(install, 200ms);
  std::cout << result_prefix << result_name(result) << std::endl;
}

// The line that the new launcher's side printed, read within a bound.
std::string read_result(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (true) {
    if (const auto at = text.find(result_prefix); at != std::string::npos) {
      if (const auto end = text.find('\n', at); end != std::string::npos) {
        return text.substr(at + std::string(result_prefix).size(), end - at - std::string(result_prefix).size());
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "no answer: " + text;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return "poll failed";
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return "no answer: " + text;
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The launcher that a swap replaced starts the new one from "{staging}/Vessmark" and then ends. The
// new one waits for it, whatever stage of its end it is in, and for no other parent.
TEST(AwaitReplacedLauncher, WaitsForTheOldLauncherOnlyAndThroughItsEnd) {
  if (std::getenv(role_variable) != nullptr) GTEST_SKIP();
  struct Case {
    std::string name;
    std::string old_folder;  // below the apps folder
    bool end_first_thread;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the old launcher runs on", ".Vessmark.update-a1b2c3/Vessmark", false, "running"},
      {"the old launcher is ending", ".Vessmark.update-a1b2c3/Vessmark", true, "running"},
      {"a parent from another folder", "Elsewhere", false, "none"},
      {"an ending parent from another folder", "Elsewhere", true, "none"},
      {"a parent from an unrelated folder of the same name", "Other/Vessmark", true, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto apps = dir.path() / "apps";
    std::filesystem::create_directories(apps / "Vessmark");
    std::ofstream(apps / "Vessmark" / release_marker_name) << "0.4.0\n";
    std::ofstream(apps / "Vessmark" / "vessmark-launcher") << "the new launcher";
    std::filesystem::create_directories(apps / c.old_folder);
    const auto old_program = apps / c.old_folder / "vessmark-launcher";
    std::filesystem::copy_file(own_program(), old_program);

    int result_pipe[2];
    int stay_pipe[2];
    ASSERT_EQ(::pipe2(result_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stay_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stay_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, result_pipe[1], 1);
    const pid_t old = spawn({old_program.string(), "--gtest_filter=ReplacedLauncherProbe.*", "--gtest_brief=1"},
                            {std::string(role_variable) + "=old",
                             std::string(install_variable) + "=" + (apps / "Vessmark" / "vessmark-launcher").string(),
                             std::string(first_thread_variable) + "=" + (c.end_first_thread ? "1" : "0")},
                            &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(stay_pipe[0]);
    ::close(result_pipe[1]);
    ASSERT_GT(old, 0);

    EXPECT_EQ(read_result(result_pipe[0]), c.expected);
    ::close(stay_pipe[1]);  // the old launcher ends now
    ::close(result_pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(old, &status, 0), old);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace vessmark
