#include "launcher_update/update_gate.hpp"

#include <gtest/gtest.h>

#include <future>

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

TEST_F(UpdateGateTest, ALauncherNotFromAReleaseHasNoGate) {
  auto install = close_update_gate(install_, 10s);
  ASSERT_TRUE(install);
  std::filesystem::remove(install_.folder / release_marker_name);
  // Not held, and not waited for.
  const auto from = std::chrono::steady_clock::now();
  EXPECT_FALSE(enter_update_gate(executable(), {}, 10s).held());
  EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
}

}  // namespace
}  // namespace vessmark::test
