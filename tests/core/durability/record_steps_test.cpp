// The order in which a record reaches the disk: its bytes are flushed before the rename that makes
// them the record, and the folder's entries after it, so that a power cut leaves the old record or
// the new one, never an empty file or a name that points nowhere. This program stands in for the
// system's flushes and rename to see each step, so it is a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

TEST(RecordSteps, TheBytesAreFlushedBeforeTheRenameAndTheFolderAfterIt) {
  ASSERT_TRUE(test::disk_steps_watched());
  testing::TempDir dir;
  const fs::path folder = dir.path() / "records";
  fs::create_directory(folder);
  std::ofstream(folder / "old.json") << "{\"old\":true}";
  const struct {
    const char* name;
    std::function<Status()> write;
    std::vector<std::string> steps;
  } cases[] = {
      {"a record replaced",
       [&] { return replace_file_durably(folder / "old.json", "{}"); },
       {"flush file .old.json.*.tmp", "rename .old.json.*.tmp to old.json", "flush folder records"}},
      {"a new record",
       [&] { return replace_file_durably(folder / "new.json", "{}"); },
       {"flush file .new.json.*.tmp", "rename .new.json.*.tmp to new.json", "flush folder records"}},
      {"a new file that no rename makes",
       [&] { return write_new_file_durably(folder / "note", "1", fs::perms(0644)); },
       {"flush file note", "flush folder records"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::start_recording_disk_steps();
    const Status written = c.write();
    const std::vector<std::string> steps = test::stop_recording_disk_steps();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(steps, c.steps);
  }
}

// A tree about to be renamed into place: each of its files and folders is flushed, and nothing else:
// no file outside it, no flush of the whole file system, and a link is left to its folder's entry.
TEST(RecordSteps, ATreeIsFlushedFileByFileAndFolderByFolderAndNothingElse) {
  ASSERT_TRUE(test::disk_steps_watched());
  testing::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  fs::create_directories(dir.path() / "outside");
  std::ofstream(tree / "a") << "a";
  std::ofstream(tree / "sub" / "b") << "b";
  std::ofstream(tree / "sub" / "deeper" / "c") << "c";
  std::ofstream(dir.path() / "outside" / "d") << "d";
  fs::create_directory_symlink(dir.path() / "outside", tree / "sub" / "to-outside");
  fs::create_symlink(dir.path() / "outside" / "d", tree / "to-d");
  test::start_recording_disk_steps();
  const Status flushed = flush_tree(tree);
  std::vector<std::string> steps = test::stop_recording_disk_steps();
  ASSERT_TRUE(flushed) << flushed.error();
  // On several threads at once, in no fixed order.
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"flush file a", "flush file b", "flush file c", "flush folder deeper",
                                             "flush folder sub", "flush folder tree"}));
}

}  // namespace
}  // namespace vessmark
