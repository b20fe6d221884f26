// What killed saves leave beside a record: each leaves its temporary file, and a save of that
// record that succeeds removes them, and nothing else (another record's, a link, a folder, a save
// still in progress). The kills come at the rename, through this program's stand-in for it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& file) { return read_file(file, 1 << 20).value_or("<unreadable>"); }

// The names in `folder` that a save of `record` would make for its temporary.
std::size_t temporaries_of(const fs::path& folder, const std::string& record) {
  std::size_t count = 0;
  for (const std::string& name : testing::entry_names(folder)) {
    count += name.starts_with("." + record + ".") && name.ends_with(".tmp") && name.size() == record.size() + 22;
  }
  return count;
}

// A save of `record` that ends, as a kill would end it, right before its rename.
void killed_save(const fs::path& record) {
  const pid_t child = ::fork();
  if (child == 0) {
    test::before_next_rename([] { ::_exit(9); });
    (void)replace_file_durably(record, "{\"killed\":true}");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
}

TEST(StaleTemporaries, ASaveRemovesWhatKilledSavesOfItsRecordLeftAndNothingElse) {
  ASSERT_TRUE(test::disk_steps_watched());
  testing::TempDir dir;
  const fs::path folder = dir.path() / "records";
  fs::create_directories(folder / "elsewhere");
  const fs::path record = folder / "launcher.json";
  ASSERT_TRUE(replace_file_durably(record, "{\"old\":true}"));

  constexpr std::size_t kills = 20;
  for (std::size_t i = 0; i < kills; ++i) killed_save(record);
  ASSERT_EQ(temporaries_of(folder, "launcher.json"), kills);
  EXPECT_EQ(read_whole(record), "{\"old\":true}");

  // What stays: names of another shape or another record, and what is no regular file.
  const std::vector<std::string> others = {
      ".launcher.json.zzzzzzzzzzzzzzzz.tmp",  // not hexadecimal
      ".launcher.json.0123456789ABCDEF.tmp",  // not a name this launcher makes
      ".launcher.json.0123456789abcdef.tmp.bak", "launcher.json.0123456789abcdef.tmp",
      ".profiles.json.0123456789abcdef.tmp",  // another record's
  };
  for (const std::string& name : others) std::ofstream(folder / name) << name;
  std::ofstream(folder / "elsewhere" / "kept") << "kept";
  fs::create_symlink(folder / "elsewhere" / "kept", folder / ".launcher.json.1111111111111111.tmp");
  fs::create_directory(folder / ".launcher.json.2222222222222222.tmp");
  std::ofstream(folder / ".launcher.json.2222222222222222.tmp" / "inside") << "inside";

  // A save that another save of the record meets on its way keeps its temporary until its rename.
  test::before_next_rename([&] { ASSERT_TRUE(replace_file_durably(record, "{\"second\":true}")); });
  const Status saved = replace_file_durably(record, "{\"first\":true}");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_whole(record), "{\"first\":true}");

  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {".launcher.json.1111111111111111.tmp", ".launcher.json.2222222222222222.tmp",
                                   "elsewhere", "launcher.json"});
  std::ranges::sort(expected);
  EXPECT_EQ(testing::entry_names(folder), expected);
  EXPECT_EQ(read_whole(folder / "elsewhere" / "kept"), "kept");
  EXPECT_TRUE(fs::exists(folder / ".launcher.json.2222222222222222.tmp" / "inside"));
  for (const std::string& name : others) EXPECT_EQ(read_whole(folder / name), name);
}

}  // namespace
}  // namespace vessmark
