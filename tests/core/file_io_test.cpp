#include "core/file_io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/os_error.hpp"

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

}  // namespace
}  // namespace vessmark
