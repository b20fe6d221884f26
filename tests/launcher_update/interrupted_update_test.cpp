// What a start whose setup failed finds of an install that was cut off, at each moment of it: only
// after the swap, and only the folder that the install replaced, goes back in place.
#include "launcher_update/interrupted_update.hpp"

#include <future>

#include "launcher_update/update_gate.hpp"
#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;

class InterruptedUpdate : public ::testing::Test {
 protected:
  InterruptedUpdate() {
    write_release(install_.folder, "old launcher");
  }
  ~InterruptedUpdate() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove_all(gate_, ignored);
  }

  static void write_release(const std::filesystem::path& folder, const std::string& launcher) {
    std::filesystem::create_directories(folder);
    write_text(folder / "vessmark-launcher", launcher);
    write_text(folder / release_marker_name, "");
  }

  // What an install has done once it has unpacked the new release (and, when `noted`, written its
  // note): its staging folder.
  std::filesystem::path unpacked(bool noted) {
    const auto staging = make_staging_folder(install_).value();
    write_release(staging / "Vessmark", "new launcher");
    if (noted) {
      EXPECT_TRUE(note_replaced_release(staging, install_));
    }
    return staging;
  }

  Result<std::optional<std::filesystem::path>> put_back(std::chrono::milliseconds limit = 10s) {
    return put_back_replaced_release(install_.folder / "vessmark-launcher", limit, gate_);
  }

  std::filesystem::path root_ = std::filesystem::canonical(make_temp_folder("vessmark-interrupted-update"));
  std::filesystem::path gate_ = make_temp_folder("vessmark-interrupted-update-gate");
  InstallFolder install_{root_ / "Vessmark", "vessmark-launcher"};
};

TEST_F(InterruptedUpdate, OnlyTheReleaseASwapReplacedGoesBack) {
  struct Case {
    std::string moment;
    std::function<void()> cut_off;
    std::string installed_after;  // the launcher in the install folder once the start looked
    bool started_in_place;        // whether the start runs the installed launcher in its place
  };
  const Case cases[] = {
      {"nothing was installed", [] {}, "old launcher", false},
      {"cut off before its note", [this] { (void)unpacked(false); }, "old launcher", false},
      {"cut off after its note, before the swap", [this] { (void)unpacked(true); }, "old launcher",
       false},
      {"cut off after the swap",
       [this] {
         const auto staging = unpacked(true);
         ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
       },
       "old launcher", true},
      {"cut off after it swapped back",
       [this] {
         const auto staging = unpacked(true);
         ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
         ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
       },
       "old launcher", false},
      {"a note that names another folder",
       [this] {
         const auto staging = unpacked(false);
         ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
         write_text(staging / replaced_release_note_name, "1 2\n");
       },
       "new launcher", false},
      {"a replaced folder that is no release's",
       [this] {
         const auto staging = unpacked(true);
         ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
         std::filesystem::remove(staging / "Vessmark" / release_marker_name);
       },
       "new launcher", false},
      {"a link in place of the replaced folder",
       [this] {
         const auto staging = unpacked(true);
         ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
         std::filesystem::rename(staging / "Vessmark", root_ / "elsewhere");
         std::filesystem::create_directory_symlink(root_ / "elsewhere", staging / "Vessmark");
       },
       "new launcher", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    write_release(install_.folder, "old launcher");
    c.cut_off();
    auto answer = put_back();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->has_value(), c.started_in_place);
    if (*answer) {
      EXPECT_EQ(**answer, install_.folder / "vessmark-launcher");
    }
    EXPECT_EQ(read_text(install_.folder / "vessmark-launcher"), c.installed_after);
    // A second look changes nothing more: a kill right after the swap back leaves a state that the
    // next start takes as it is.
    auto again = put_back();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(read_text(install_.folder / "vessmark-launcher"), c.installed_after);
  }
}

// Two starts whose setups fail at the same time swap back once between them, never twice.
TEST_F(InterruptedUpdate, TwoStartsPutTheReleaseBackOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    write_release(install_.folder, "old launcher");
    const auto staging = unpacked(true);
    ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
    auto first = std::async(std::launch::async, [this] { return put_back(); });
    auto second = std::async(std::launch::async, [this] { return put_back(); });
    const auto answers = {first.get(), second.get()};
    int started = 0;
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer) << answer.error();
      started += answer->has_value() ? 1 : 0;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(read_text(install_.folder / "vessmark-launcher"), "old launcher");
  }
}

// A start does not put anything back while an install holds the update gate: that install is
// alive and puts its folders right itself.
TEST_F(InterruptedUpdate, NothingGoesBackWhileAnInstallHoldsTheGate) {
  const auto staging = unpacked(true);
  ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
  auto install = close_update_gate(install_, 10s, gate_);
  ASSERT_TRUE(install);
  EXPECT_FALSE(put_back(200ms));
  EXPECT_EQ(read_text(install_.folder / "vessmark-launcher"), "new launcher");
  install->leave();
  auto answer = put_back();
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(read_text(install_.folder / "vessmark-launcher"), "old launcher");
}

// The new launcher, up, removes the folder that its install replaced. A removal cut short there (a
// kill, a power cut) leaves a part of the old release; a later start whose setup fails finds
// nothing to put back then, as the note that named the release went first.
TEST_F(InterruptedUpdate, AReplacedReleasePartlyRemovedIsNeverPutBack) {
  const auto staging = unpacked(true);
  ASSERT_TRUE(exchange_folders(install_.folder, staging / "Vessmark"));
  ASSERT_TRUE(find_replaced_release(install_).has_value());
  int removals = 0;
  // Cut off after the launcher file, with the marker and the rest still there.
  remove_replaced_folders(install_.folder / "vessmark-launcher", [&removals](const std::filesystem::path& folder) {
    ++removals;
    std::filesystem::remove(folder / "Vessmark" / "vessmark-launcher");
  });
  EXPECT_EQ(removals, 1);
  ASSERT_TRUE(std::filesystem::exists(staging / "Vessmark" / release_marker_name));
  EXPECT_FALSE(find_replaced_release(install_).has_value());
  auto answer = put_back();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->has_value());
  EXPECT_EQ(read_text(install_.folder / "vessmark-launcher"), "new launcher");
  // The next start, up, removes the rest.
  remove_replaced_folders(install_.folder / "vessmark-launcher");
  EXPECT_FALSE(std::filesystem::exists(staging));
}

}  // namespace
}  // namespace vessmark::test
