// The order in which a record reaches the disk: its bytes are flushed before the rename that makes
// them the record, and the folder's entries after it, so that a power cut leaves the old record or
// the new one, never an empty file or a name that points nowhere. This program stands in for the
// system's flushes and rename to see each step, so it is a program of its own.
#include <gtest/gtest.h>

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
       {"flush file", "rename .old.json.*.tmp to old.json", "flush folder records"}},
      {"a new record",
       [&] { return replace_file_durably(folder / "new.json", "{}"); },
       {"flush file", "rename .new.json.*.tmp to new.json", "flush folder records"}},
      {"a new file that no rename makes",
       [&] { return write_new_file_durably(folder / "note", "1", fs::perms(0644)); },
       {"flush file", "flush folder records"}},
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

}  // namespace
}  // namespace vessmark
