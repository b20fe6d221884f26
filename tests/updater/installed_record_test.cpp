/*
 * Tests reading and writing installed.json in a fresh folder per test. Reading accepts an object
 * with a required revision or an array of up to three items, ignores unknown keys, and turns any
 * other text into nullopt. Writing produces a fixed pretty layout through a temporary file, keeps
 * the old record when the write fails, and replaces a read-only old copy.
 */
#include "updater/installed_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/file_io.hpp"
#include "fixtures/file_size_limit.hpp"
#include "fixtures/run_process.hpp"
#include "update_fixture.hpp"

namespace vessmark {
namespace {

class InstalledRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = test::test_folder("installed"); }
  // Binary mode writes the text byte for byte, which the case with a leading byte order mark
  // needs.
  void put(std::string_view text) { std::ofstream(root_ / "installed.json", std::ios::binary) << text; }
  std::filesystem::path root_;
};

TEST_F(InstalledRecordTest, ReadsWhatIsUsableAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<Installed> expected;
  };
  // failures must be an unsigned 32-bit whole number: 4294967295 reads, while 4294967296, -1, 1.5
  // and null all make the whole record unreadable, as do a repeated key, a fourth array item, a
  // missing revision and a leading byte order mark.
  const Case cases[] = {
      {R"({"revision":"r1"})", Installed{"r1", std::nullopt, 0}},
      {R"({"revision":"r2","previous":"r1","failures":3,"other":[{}]})", Installed{"r2", "r1", 3}},
      {R"({"revision":"r2","previous":null})", Installed{"r2", std::nullopt, 0}},
      {R"(["r1"])", Installed{"r1", std::nullopt, 0}},
      {R"(["r1","r0",4294967295])", Installed{"r1", "r0", 4294967295u}},
      {R"([])", std::nullopt},
      {R"(["r1",null,0,1])", std::nullopt},
      {R"({"revision":"r1","failures":-1})", std::nullopt},
      {R"({"revision":"r1","failures":4294967296})", std::nullopt},
      {R"({"revision":"r1","failures":1.5})", std::nullopt},
      {R"({"revision":"r1","failures":null})", std::nullopt},
      {R"({"revision":"r1","revision":"r2"})", std::nullopt},
      {R"({"previous":"r1"})", std::nullopt},
      {R"("r1")", std::nullopt},
      {"\xEF\xBB\xBF{\"revision\":\"r1\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(read_installed_record(root_), c.expected) << c.text;
  }
  std::filesystem::remove(root_ / "installed.json");
  // With no file at all the record also reads as nullopt.
  EXPECT_EQ(read_installed_record(root_), std::nullopt);
}

TEST_F(InstalledRecordTest, WritesThePrettyRecordThroughATemporaryFile) {
  put(R"({"revision":"r1","extra":1})");
  auto record = read_installed_record(root_);
  ASSERT_TRUE(record);
  ASSERT_TRUE(write_installed_record(root_, *record));
  // The unknown key read in is not written back, and previous and failures are written out even
  // when empty or zero.
  EXPECT_EQ(*read_file(root_ / "installed.json", record_file_cap), "{\n  \"revision\": \"r1\",\n  \"previous\": null,\n  \"failures\": 0\n}");
  EXPECT_FALSE(std::filesystem::exists(root_ / "installed.json.tmp"));
}

TEST_F(InstalledRecordTest, AFailedWriteLeavesTheOldRecord) {
  ASSERT_TRUE(write_installed_record(root_, Installed{"r1", std::nullopt, 0}));
  // No byte of the new record fits on the disk.
  Status failed;
  {
    // The limit is scoped so it is lifted before the record is read back at the end of the test;
    // the error names installed.json, not the temporary file.
    test::FileSizeLimit full_disk(0);
    failed = write_installed_record(root_, Installed{"r2", "r1", 0});
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (root_ / "installed.json").string() + ": File too large (os error 27)");
  EXPECT_EQ(read_installed_record(root_), (Installed{"r1", std::nullopt, 0}));
}

// The record is the launcher's own file: a read-only old copy is replaced by the rename like any
// other, where refusing would leave the channel's record stale after an install.
TEST_F(InstalledRecordTest, AReadOnlyOldRecordIsStillReplaced) {
  ASSERT_TRUE(write_installed_record(root_, Installed{"r1", std::nullopt, 0}));
  ASSERT_EQ(::chmod((root_ / "installed.json").c_str(), 0444), 0);
  // The write runs inside run_as_plain_user and its result comes back as an exit code, 0 for
  // success.
  const int written = testing::run_as_plain_user(root_, [this] {
    return write_installed_record(root_, Installed{"r2", "r1", 0}) ? 0 : 1;
  });
  EXPECT_EQ(written, 0);
  EXPECT_EQ(read_installed_record(root_), (Installed{"r2", "r1", 0}));
}

}  // namespace
}  // namespace vessmark
