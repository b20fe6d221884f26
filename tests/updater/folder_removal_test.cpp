// Removing folders at once or behind the caller's back: links stay links, a stop is honoured.
#include "updater/folder_removal.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "core/parallel_work.hpp"
#include "update_fixture.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Each test starts with 200 files under doomed_, plus two links inside it (one to the outside
// folder, one to outside/kept.txt), so every check can tell whether a link was removed as a link
// or followed.
class FolderRemovalTest : public ::testing::Test {
 protected:
  FolderRemovalTest() : folder_(test::test_folder("removal")) {
    // i % 7 spreads the files over seven subfolders d0 to d6; for example file 10 lands in d3, the
    // folder that also gets the file link.
    for (int i = 0; i < 200; ++i) write_text(doomed_ / ("d" + std::to_string(i % 7)) / std::to_string(i), "x");
    write_text(folder_ / "outside" / "kept.txt", "kept");
    fs::create_directory_symlink(folder_ / "outside", doomed_ / "linked");
    fs::create_symlink(folder_ / "outside" / "kept.txt", doomed_ / "d3" / "kept-link.txt");
  }

  fs::path folder_;
  // Initialised from folder_, so it relies on folder_ being declared first.
  fs::path doomed_ = folder_ / "doomed";
};

TEST_F(FolderRemovalTest, EverythingInsideGoesAndLinksGoAsLinks) {
  // The same removal runs with one thread and with four; the file written at the end of each pass
  // gives the next pass a doomed_ to remove, and the missing folder shows an absent path among the
  // others is tolerated.
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    fs::create_directories(folder_ / "second" / "inner");
    remove_folders({doomed_, folder_ / "second", folder_ / "missing"}, threads);
    // symlink_status makes the check fail even if only a dangling link were left at doomed_.
    EXPECT_FALSE(fs::exists(fs::symlink_status(doomed_)));
    EXPECT_FALSE(fs::exists(folder_ / "second"));
    EXPECT_EQ(read_text(folder_ / "outside" / "kept.txt"), "kept");
    write_text(doomed_ / "again", "x");
  }
}

TEST_F(FolderRemovalTest, AStopLeavesTheRest) {
  // The stop is already set before the call, so the first file and the outside file must both
  // survive.
  const std::atomic<bool> stop = true;
  remove_folders({doomed_}, 4, &stop);
  EXPECT_EQ(read_text(doomed_ / "d0" / "0"), "x");
  EXPECT_EQ(read_text(folder_ / "outside" / "kept.txt"), "kept");
}

TEST_F(FolderRemovalTest, TheBackgroundRemovalEndsWhenWaitedForOrDestroyed) {
  {
    BackgroundRemoval removal;
    removal.start(doomed_, 2);
    removal.wait();
    EXPECT_FALSE(fs::exists(doomed_));
    write_text(folder_ / "next" / "f", "x");
    // start is used again on the same object after wait, and the scope then ends without a wait.
    removal.start(folder_ / "next", 2);
  }  // destroyed while it may still run: it stops between two files, and nothing outside is touched
  EXPECT_EQ(read_text(folder_ / "outside" / "kept.txt"), "kept");
}

TEST(UpdaterThreads, AreNamed) {
  const auto name = [] {
    char text[16] = {};
    // The buffer is 16 bytes because Linux thread names hold at most 15 characters and a
    // terminator.
    pthread_getname_np(pthread_self(), text, sizeof text);
    return std::string(text);
  };
  std::string beside;
  start_beside(updater_thread_name, [&] { beside = name(); }).join();
  EXPECT_EQ(beside, "updater-work");
  std::vector<std::string> helpers(8);
  for_each_in_parallel(helpers.size(), helpers.size(), updater_thread_name,
                       [&](std::size_t i) { helpers[i] = name(); });
  // The calling thread takes pieces too; every other piece went to a named helper.
  const auto own = name();
  for (const auto& helper : helpers) EXPECT_TRUE(helper == own || helper == "updater-work") << helper;
}

}  // namespace
}  // namespace vessmark
