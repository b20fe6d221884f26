/*
 * Exercises the low-level file calls and the durable writes built on them, all inside a fresh
 * temporary folder. The fixture fills that folder with a file, a folder, a link that leads nowhere
 * and a link to the folder, and each test checks what the calls do when they meet these names. The
 * tests cover which names count as taken, how bytes, sizes and permissions land in a new file, and
 * which path a failed flush names.
 */
#include "core/durable_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/os_error.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so zero bytes and line ends come back unchanged, as the sparse-file check
// needs.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DurableFiles : public ::testing::Test {
 protected:
  // Runs anew for each test, so every test starts from these four names; "dangling" points at
  // "elsewhere", which is never made.
  DurableFiles() {
    std::ofstream(dir_.path() / "file") << "old";
    fs::create_directory(dir_.path() / "folder");
    fs::create_symlink(dir_.path() / "elsewhere", dir_.path() / "dangling");
    fs::create_directory_symlink(dir_.path() / "folder", dir_.path() / "folder-link");
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  testing::TempDir dir_;
};

// Nothing already there is written through or over, a link that leads nowhere included: the name
// counts as taken, and what was there stays as it was.
TEST_F(DurableFiles, NothingIsMadeOverWhatIsThere) {
  const struct {
    const char* name;
    bool file_taken;
    bool folder_taken;
  } cases[] = {
      {"file", true, true},
      {"folder", true, false},  // a real folder counts as made
      {"dangling", true, true},
      {"folder-link", true, true},
      {"new", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = create_new_file(at(c.name), fs::perms(0644));
    // name_taken singles out an existing name from every other failure.
    EXPECT_EQ(!file && file.error().name_taken, c.file_taken);
    if (!file) {
      EXPECT_EQ(file.error().text, os_error_text(EEXIST));
    } else {
      // The file is removed so that make_folder can make a folder under the name; the link made
      // next then meets that folder.
      fs::remove(at(c.name));
    }
    const auto folder = make_folder(at(c.name), fs::perms(0755));
    EXPECT_EQ(!folder && folder.error().name_taken, c.folder_taken);
    const auto link = make_link(at(c.name), "target");  // over the folder just made, for "new"
    EXPECT_TRUE(!link && link.error().name_taken);
  }
  ASSERT_TRUE(make_link(at("link"), "target"));
  EXPECT_EQ(fs::read_symlink(at("link")), "target");
  EXPECT_EQ(read_text(at("file")), "old");
  // A create that followed the dangling link would have made "elsewhere".
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  // Anything but a taken name is the system's text alone.
  const auto missing = make_folder(at("missing/below"), fs::perms(0755));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().name_taken);
  EXPECT_EQ(missing.error().text, os_error_text(ENOENT));
}

TEST_F(DurableFiles, AFileGetsItsBytesSizeAndExactPermissions) {
  // The mask of 077 strips the group and other bits, so 0755 comes out as 0700; it is put back
  // before any check can stop the test.
  const ::mode_t before = ::umask(077);
  auto file = create_new_file(at("sparse"), fs::perms(0755));
  ::umask(before);
  ASSERT_TRUE(file);
  EXPECT_EQ(fs::status(at("sparse")).permissions(), fs::perms(0700));
  // Writing at offset 4 and then at 0 leaves bytes 2 and 3 as a hole that reads as zeros, and a
  // size of 10 adds two more zeros after "tail", which ends at 8.
  ASSERT_TRUE(write_at(file->get(), 4, "tail"));
  ASSERT_TRUE(write_at(file->get(), 0, "he"));
  ASSERT_TRUE(set_file_size(file->get(), 10));
  // Unlike creation, this gives exactly 0644, ignoring the mask.
  ASSERT_TRUE(set_permissions(file->get(), fs::perms(0644)));
  ASSERT_TRUE(flush_file(file->get()));
  // The handle is moved in, so a failed close can be reported and the handle is not used again.
  ASSERT_TRUE(close_file(std::move(*file)));
  EXPECT_EQ(read_text(at("sparse")), std::string("he\0\0tail\0\0", 10));
  EXPECT_EQ(fs::status(at("sparse")).permissions(), fs::perms(0644));
}

TEST_F(DurableFiles, ANewFileIsWrittenAndFlushedWithTheFolderAroundIt) {
  ASSERT_TRUE(write_new_file_durably(at("note"), "1 2\n", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(read_text(at("note")), "1 2\n");
  EXPECT_EQ(fs::status(at("note")).permissions(), fs::perms(0600));
  // A second write to the same name fails with the path and the system's text, and the first bytes
  // stay.
  const auto again = write_new_file_durably(at("note"), "other", fs::perms(0600));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), at("note").string() + ": " + os_error_text(EEXIST));
  EXPECT_EQ(read_text(at("note")), "1 2\n");
  // A flush names the folder it could not flush; a link in the folder's place is not followed.
  EXPECT_TRUE(sync_folder(at("folder")));
  EXPECT_TRUE(flush_tree(at("folder")));
  // "folder-link" leads to a real folder yet fails like the missing one, and both errors start
  // with the path as given.
  for (const auto& folder : {at("folder-link"), at("missing")}) {
    SCOPED_TRACE(folder.string());
    const auto synced = sync_folder(folder);
    ASSERT_FALSE(synced);
    EXPECT_TRUE(synced.error().starts_with(folder.string() + ": ")) << synced.error();
    const auto flushed = flush_tree(folder);
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(flushed.error().starts_with(folder.string() + ": ")) << flushed.error();
  }
}

}  // namespace
}  // namespace vessmark
