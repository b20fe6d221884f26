#include "core/file_io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/os_error.hpp"
#include "fixtures/file_size_limit.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file_io_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(ReadFile, ReadsRegularFilesUpToTheirCap) {
  const auto path = write("record.json", "{\"a\": 1}");
  EXPECT_EQ(read_file(path, 8), "{\"a\": 1}");
  EXPECT_EQ(read_file(path, 7).error(), os_error_text(EFBIG));
  EXPECT_EQ(read_file(write("empty", ""), 0), "");
}

// A FIFO without a writer, a device that never ends and a folder must each fail at once rather
// than block a thread or fill memory.
TEST_F(ReadFile, RefusesEverythingButRegularFiles) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("/dev/zero", dir_ / "zero");
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir_ / "fifo", "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {dir_ / "zero", "Not a regular file"},
      {dir_ / "folder", os_error_text(EISDIR)},
      {dir_ / "missing", os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    auto bytes = read_file(c.path, record_file_cap);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error(), c.error) << c.path;
  }
}

TEST_F(ReadFile, FollowsALinkToARegularFile) {
  write("target", "bytes");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_EQ(read_file(dir_ / "link", 16), "bytes");
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

using WriteRecord = ReadFile;

// Whatever another user of the folder left under a name the write might use for its bytes (a link
// to a file of theirs, a link that leads nowhere) is neither written through nor kept as the record.
TEST_F(WriteRecord, NoLinkBesideTheRecordIsFollowed) {
  const struct {
    const char* name;
    bool dangling;
  } cases[] = {{"a link to a file", false}, {"a link that leads nowhere", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const auto record = write("settings.json", "{\"old\":1}");
    if (!c.dangling) write("victim", "theirs");
    fs::create_symlink(dir_ / "victim", dir_ / "settings.json.tmp");
    const Status written = replace_file_durably(record, "{\"new\":2}");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(record), "{\"new\":2}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
    EXPECT_EQ(fs::exists(dir_ / "victim"), !c.dangling);
    if (!c.dangling) {
      EXPECT_EQ(read_text(dir_ / "victim"), "theirs");
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "settings.json.tmp")));
    const std::set<std::string> expected =
        c.dangling ? std::set<std::string>{"settings.json", "settings.json.tmp"}
                   : std::set<std::string>{"settings.json", "settings.json.tmp", "victim"};
    EXPECT_EQ(names_in(dir_), expected);
  }
}

// A new record gets the usual permissions, whatever the temporary file had; none is left beside it.
TEST_F(WriteRecord, ANewRecordIsReadableByOthersAndStandsAlone) {
  const mode_t mask = ::umask(022);
  const Status written = replace_file_durably(dir_ / "profiles.json", "[]");
  ::umask(mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::status(dir_ / "profiles.json").permissions(), fs::perms(0644));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"profiles.json"});
}

// A disk that fills while the bytes go out (here a bound on file sizes) leaves the old record whole
// and nothing of the new one behind.
TEST_F(WriteRecord, AFullDiskLeavesTheOldRecordWholeAndNothingBeside) {
  const auto record = write("installed.json", "{\"revision\":\"r1\"}");
  const std::string large(1u << 20, 'x');
  Status written;
  {
    test::FileSizeLimit limit(64u << 10);
    written = replace_file_durably(record, large);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), record.string() + ": " + os_error_text(EFBIG));
  EXPECT_EQ(read_text(record), "{\"revision\":\"r1\"}");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"installed.json"});
}

}  // namespace
}  // namespace vessmark
