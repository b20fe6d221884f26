#include "launcher_update/update_gate.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <iostream>

#include <sys/wait.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "probe_process.hpp"
#include "update_fixture.hpp"

namespace vessmark::test {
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

class UpdateGateTest : public ::testing::Test {
 protected:
  UpdateGateTest() {
    root_ = make_temp_folder("vessmark-update-gate");
    install_ = {root_ / "Vessmark", "vessmark-launcher"};
    std::filesystem::create_directories(install_.folder);
    write_text(install_.folder / release_marker_name, "");
  }
  ~UpdateGateTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path executable() const { return install_.folder / install_.executable_name; }

  std::filesystem::path root_;
  InstallFolder install_;
};

// No launch claims single instance while an install has given it up: launches wait while the
// install holds the gate, and the install waits for launches that are claiming now.
TEST_F(UpdateGateTest, LaunchesAndAnInstallExcludeEachOther) {
  auto install = close_update_gate(install_, 10s);
  ASSERT_TRUE(install && install->held());
  const auto waited_from = std::chrono::steady_clock::now();
  UpdateGate launch = enter_update_gate(executable(), {}, 300ms);
  EXPECT_FALSE(launch.held());
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 300ms);

  auto later = std::async(std::launch::async, [this] { return enter_update_gate(executable(), {}, 60s); });
  install->leave();
  UpdateGate first = later.get();
  EXPECT_TRUE(first.held());
  // Launches share it.
  UpdateGate second = enter_update_gate(executable(), {}, 10s);
  EXPECT_TRUE(second.held());
  auto refused = close_update_gate(install_, 300ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another launch of the launcher is starting; try again in a moment");
  first.leave();
  second.leave();
  EXPECT_TRUE(close_update_gate(install_, 10s));
}

// Launches that keep coming, each holding the gate a while and always some of them at once, do not
// keep an install out: once it waits for the gate, new launches wait for it.
TEST_F(UpdateGateTest, AnInstallGetsTheGateWhileLaunchesKeepComing) {
  std::atomic<bool> stop = false;
  std::atomic<int> holding = 0;
  std::vector<std::thread> launches;
  for (int i = 0; i < 4; ++i) {
    launches.emplace_back([&, i] {
      std::this_thread::sleep_for(i * 15ms);
      while (!stop) {
        UpdateGate launch = enter_update_gate(executable(), {}, 60s);
        if (!launch.held()) continue;
        ++holding;
        std::this_thread::sleep_for(60ms);
        --holding;
      }
    });
  }
  while (holding == 0) std::this_thread::sleep_for(1ms);
  auto install = close_update_gate(install_, 5s);
  const bool alone = holding == 0;
  stop = true;
  if (install) install->leave();
  for (auto& launch : launches) launch.join();
  ASSERT_TRUE(install) << install.error();
  EXPECT_TRUE(alone);
}

TEST_F(UpdateGateTest, ALauncherNotFromAReleaseHasNoGate) {
  auto install = close_update_gate(install_, 10s);
  ASSERT_TRUE(install);
  std::filesystem::remove(install_.folder / release_marker_name);
  // Not held, and not waited for.
  const auto from = std::chrono::steady_clock::now();
  EXPECT_FALSE(enter_update_gate(executable(), {}, 10s).held());
  EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
}

constexpr const char* staged_probe_variable = "VESSMARK_STAGED_PROBE";  // "1" in the probe's process

// Runs only in the copies of this program that the case below starts: a launch of that copy.
TEST(StagedLauncherProbe, Run) {
  if (std::getenv(staged_probe_variable) == nullptr) GTEST_SKIP() << "runs only inside the staged-launcher case";
  const auto program = own_program();
  (void)enter_update_gate(program, {program.string(), "kvo://open"}, 60s);
  std::cout << "ran on" << std::endl;
}

// A launch of the old program that an install moved into its staging folder (started just before
// the swap) never goes on to claim single instance: once the gate lets it through, the installed
// launcher runs in its place, with its arguments. Any other copy runs on.
TEST(EnterUpdateGate, AnOldProgramFromAReplacedFolderGivesWayToTheInstalledLauncher) {
  if (std::getenv(staged_probe_variable) != nullptr) GTEST_SKIP();
  const struct {
    std::string folder;  // of the copy, below the apps folder
    std::string output;
  } cases[] = {
      {".Vessmark.update-a1b2c3/Vessmark", "installed kvo://open"},
      {"Elsewhere/Vessmark", "ran on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto apps = make_temp_folder("vessmark-staged-launch");
    std::filesystem::create_directories(apps / "Vessmark");
    write_text(apps / "Vessmark" / release_marker_name, "0.4.0\n");
    write_text(apps / "Vessmark" / "vessmark-launcher", "#!/bin/sh\nprintf 'installed %s' \"$1\"\n");
    std::filesystem::permissions(apps / "Vessmark" / "vessmark-launcher", std::filesystem::perms(0755));
    std::filesystem::create_directories(apps / c.folder);
    write_text(apps / c.folder / release_marker_name, "0.3.0\n");
    const auto copy = apps / c.folder / "vessmark-launcher";
    std::filesystem::copy_file(own_program(), copy);
    // The install holds the gate at first: the launch waits, and goes on once it is open.
    auto install = close_update_gate({apps / "Vessmark", "vessmark-launcher"}, 10s);
    ASSERT_TRUE(install);

    const auto output = apps / "output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t launch = spawn({copy.string(), "--gtest_filter=StagedLauncherProbe.*", "--gtest_brief=1"},
                               {std::string(staged_probe_variable) + "=1"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(launch, 0);
    install->leave();
    int status = 0;
    ASSERT_EQ(::waitpid(launch, &status, 0), launch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(read_text(output).find(c.output), std::string::npos) << read_text(output);
    std::error_code ignored;
    std::filesystem::remove_all(apps, ignored);
  }
}

}  // namespace
}  // namespace vessmark::test
