#include "launcher_update/release_archive.hpp"

#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

class ReleaseArchive : public ::testing::Test {
 protected:
  ReleaseArchive() : folder_(make_temp_folder("vessmark-release-archive")) {
    std::filesystem::create_directory(destination_);
  }
  ~ReleaseArchive() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  Status unpack(const std::string& archive_bytes, ArchiveLimits limits = {}) {
    write_text(archive_, archive_bytes);
    return unpack_release_archive(archive_, destination_, limits);
  }

  std::filesystem::path folder_;
  std::filesystem::path archive_ = folder_ / "release.tar.gz";
  std::filesystem::path destination_ = folder_ / "unpacked";
};

TEST_F(ReleaseArchive, UnpacksFoldersFilesAndInsideLinks) {
  ASSERT_TRUE(unpack(gzip(tar_bytes({
      {"./", '5', "", 0755},
      {"./vessmark-launcher", '0', "elf", 04755},
      {"./resources/dist/index.html", '0', "<html>", 0600},
      {"./resources/current", '2', "dist", 0777},
      {"./lib/", '5', "", 0700},
  }))));
  EXPECT_EQ(folder_listing(destination_), (std::map<std::string, std::string>{
                                              {"lib", "/"},
                                              {"resources", "/"},
                                              {"resources/current", "->dist"},
                                              {"resources/dist", "/"},
                                              {"resources/dist/index.html", "<html>"},
                                              {"vessmark-launcher", "elf"},
                                          }));
  // Executable files keep only the plain execute bits; nothing runs as another user.
  EXPECT_EQ(std::filesystem::status(destination_ / "vessmark-launcher").permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(destination_ / "resources/dist/index.html").permissions(), std::filesystem::perms(0644));
}

TEST_F(ReleaseArchive, RefusesWhatIsNoReleaseArchive) {
  const std::string tar = tar_bytes({{"vessmark-launcher", '0', "elf", 0755}});
  for (const std::string& bytes : {std::string("#!/bin/sh\n"), std::string("MZ\x90\x00", 4), tar, gzip("plain text"),
                                   gzip(std::string(1024, '\0')), std::string()}) {
    EXPECT_EQ(unpack(bytes).error(), invalid_release_format_text);
  }
}

TEST_F(ReleaseArchive, RefusesEntriesThatLeaveTheFolderOrAreNoFiles) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;  // a prefix
  };
  const std::vector<Case> cases = {
      {{{"../escape", '0', "x", 0644}}, "the release archive holds an entry outside its folder: ../escape"},
      {{{"/tmp/escape", '0', "x", 0644}}, "the release archive holds an entry outside its folder: /tmp/escape"},
      {{{"a/../../escape", '0', "x", 0644}}, "the release archive holds an entry outside its folder"},
      {{{"up", '2', "../outside", 0777}}, "the release archive holds a link that leads outside its folder: up"},
      {{{"abs", '2', "/etc", 0777}}, "the release archive holds a link that leads outside its folder: abs"},
      {{{"sub/deep", '2', "../../x", 0777}}, "the release archive holds a link that leads outside its folder"},
      {{{"in", '2', "sub", 0777}, {"in/file", '0', "x", 0644}}, "the release archive writes through a link: in/file"},
      {{{"hard", '1', "vessmark-launcher", 0644}}, "the release archive holds an entry of a kind the launcher does not install: hard"},
      {{{"device", '3', "", 0644}}, "the release archive holds an entry of a kind"},
      {{{"fifo", '6', "", 0644}}, "the release archive holds an entry of a kind"},
      {{{"twice", '0', "a", 0644}, {"twice", '0', "b", 0644}}, "the release archive names twice twice"},
      {{{"file", '0', "a", 0644}, {"file/", '5', "", 0755}}, "the release archive names file/ twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove_all(destination_);
    std::filesystem::create_directory(destination_);
    auto unpacked = unpack(gzip(tar_bytes(c.entries)));
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().substr(0, c.error.size()), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "escape"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "escape"));
}

TEST_F(ReleaseArchive, RefusesDamageAndExcess) {
  const std::string good = gzip(tar_bytes(release_entries("launcher")));
  std::string cut = good.substr(0, good.size() - 30);
  EXPECT_EQ(unpack(cut).error().rfind("the release archive is damaged", 0), 0u) << unpack(cut).error();

  std::string tar = tar_bytes({{"a", '0', "x", 0644}, {"b", '0', "y", 0644}});
  tar[512 + 512] ^= 1;  // the second header's name: its checksum no longer fits
  std::filesystem::remove_all(destination_);
  std::filesystem::create_directory(destination_);
  EXPECT_EQ(unpack(gzip(tar)).error(), "the release archive is damaged: a bad entry header");

  std::filesystem::remove_all(destination_);
  std::filesystem::create_directory(destination_);
  EXPECT_EQ(unpack(gzip(tar_bytes({{"big", '0', std::string(5000, 'b'), 0644}})), ArchiveLimits{4096, 10}).error(),
            "the release archive unpacks to more than the launcher accepts");
  std::filesystem::remove_all(destination_);
  std::filesystem::create_directory(destination_);
  EXPECT_EQ(unpack(gzip(tar_bytes({{"a", '0', "", 0644}, {"b", '0', "", 0644}})), ArchiveLimits{4096, 1}).error(),
            "the release archive holds too many entries");
}

}  // namespace
}  // namespace vessmark::test
