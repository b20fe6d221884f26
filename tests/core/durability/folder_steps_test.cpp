// The folders a first start makes reach the disk before anything is written in them: each new one
// is flushed into the folder that holds it, and a folder already there costs no flush. This program
// stands in for the system's flushes to see each step, so it is a program of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/durable_files.hpp"
#include "core/os_error.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

TEST(FolderSteps, EachFolderMadeIsFlushedIntoTheOneAboveIt) {
  ASSERT_TRUE(test::disk_steps_watched());
  testing::TempDir dir;
  const fs::path top = dir.path();
  const std::string top_name = top.filename().string();
  fs::create_directories(top / "there");
  std::ofstream(top / "a file") << "in the way";
  const struct {
    const char* name;
    fs::path path;
    std::vector<std::string> steps;
    std::string error;  // empty: made
  } cases[] = {
      {"one folder", top / "one", {"flush folder " + top_name}, ""},
      {"three folders", top / "a" / "b" / "c", {"flush folder " + top_name, "flush folder a", "flush folder b"}, ""},
      {"one below a folder there", top / "there" / "new", {"flush folder there"}, ""},
      {"a folder there", top / "there", {}, ""},
      {"a file in the way", top / "a file", {}, (top / "a file").string() + ": " + os_error_text(ENOTDIR)},
      {"a file in the way above", top / "a file" / "x", {},
       (top / "a file" / "x").string() + ": " + os_error_text(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::start_recording_disk_steps();
    const Status made = make_folders_durably(c.path, fs::perms::owner_all);
    const std::vector<std::string> steps = test::stop_recording_disk_steps();
    EXPECT_EQ(steps, c.steps);
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_TRUE(fs::is_directory(c.path));
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.error);
    }
  }
  // The folders made are this user's alone, as the XDG base folders are.
  for (const fs::path& folder : {top / "a", top / "a" / "b", top / "a" / "b" / "c"}) {
    struct stat facts {};
    ASSERT_EQ(::stat(folder.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u) << folder;
  }
}

}  // namespace
}  // namespace vessmark
