// The rule by which a served file is found, for every way out of the folder that a name or a link
// can take: the file opened beneath the folder held open, and the walk of paths that stands in for
// it where the kernel cannot open beneath a folder. Both must give the same answers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/served_file.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/ways_out.hpp"

namespace vessmark::test {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const RegularFile& file) {
  std::string bytes(static_cast<std::size_t>(file.size), '\0');
  const ssize_t got = ::pread(file.file.get(), bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// What came of a name: the file's bytes, "not found", or the system's text.
std::string outcome(const std::expected<RegularFile, ServedFileError>& file) {
  if (file) return read_all(*file);
  return file.error().not_found ? "not found" : file.error().text;
}

class ServedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::lay_out_ways_out(root, dist, "index"); }

  testing::TempDir temp;
  fs::path root = temp.path();
  fs::path dist = root / "dist";
};

TEST_F(ServedFileTest, EveryWayOutOfTheFolderIsRefusedAndEveryWayInsideServed) {
  const struct {
    const char* name;
    std::string outcome;
  } cases[] = {
      {"index.html", "index"},
      {"assets/app.js", "app"},
      {"absolute-inside.html", "index"},   // an absolute link that leads back inside
      {"round-trip.js", "app"},            // a link out of the folder and back in
      {"linked-folder/app.js", "app"},     // a folder link inside
      {"assets/../index.html", "index"},   // a ".." that stays inside
      {"../secret.txt", "not found"},
      {"assets/../../secret.txt", "not found"},
      {"outside.txt", "not found"},        // a link that leads out
      {"absolute-outside.txt", "not found"},
      {"up/secret.txt", "not found"},      // a folder link that leads out
      {"magic/secret.txt", "not found"},   // through /proc
      {"/etc/hostname", "not found"},      // a rooted name
      {"pipe.js", "not found"},            // a FIFO, never waited on
      {"loop-a", "not found"},
      {"missing.js", "not found"},
      {"assets", "Is a directory (os error 21)"},
  };
  const auto held = hold_folder(dist);
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(open_served_file(*held, c.name)), c.outcome) << c.name << ", beneath the held folder";
    EXPECT_EQ(outcome(open_served_file(dist, c.name)), c.outcome) << c.name << ", beneath the folder by its path";
    EXPECT_EQ(outcome(open_served_file_by_path(dist, c.name)), c.outcome) << c.name << ", by the walk of paths";
  }
}

// The folder is held, not its path: a rename above it changes nothing for its holder, and the
// holder learns when another folder has taken the path.
TEST_F(ServedFileTest, AHeldFolderIsTheSameFolderWhateverIsRenamedAboveIt) {
  const auto held = hold_folder(dist);
  EXPECT_FALSE(held_folder_is_stale(*held));
  fs::rename(dist, root / "moved");
  EXPECT_EQ(outcome(open_served_file(*held, "index.html")), "index");
  EXPECT_EQ(outcome(open_served_file(*held, "outside.txt")), "not found");
  EXPECT_TRUE(held_folder_is_stale(*held));
  write_text(dist / "index.html", "made afresh");
  EXPECT_TRUE(held_folder_is_stale(*held));
  const auto again = hold_folder(dist);
  EXPECT_FALSE(held_folder_is_stale(*again));
  EXPECT_EQ(outcome(open_served_file(*again, "index.html")), "made afresh");
}

TEST_F(ServedFileTest, AFolderThatCouldNotBeHeldServesNothingUntilItExists) {
  const auto held = hold_folder(root / "not-yet");
  EXPECT_EQ(outcome(open_served_file(*held, "index.html")), "not found");
  EXPECT_FALSE(held_folder_is_stale(*held));
  write_text(root / "not-yet" / "index.html", "now");
  EXPECT_TRUE(held_folder_is_stale(*held));
}

}  // namespace
}  // namespace vessmark::test
