/*
 * Tests unpack_release_archive on gzip tar archives built in memory by the fixture's tar_bytes and
 * gzip helpers: which tar forms unpack and to what tree, and which entries, damage or excess are
 * refused and with what message. The ReleaseArchive fixture gives each test a temporary folder
 * holding the archive file and an unpack destination. It recreates that destination empty before
 * every unpack, so cases in one loop never see each other's files, and it removes the whole folder
 * at the end. Results are compared through folder_listing, which maps each path to its content,
 * "/" for a folder and "->target" for a link.
 */
#include "launcher_update/release_archive.hpp"

#include <sys/stat.h>

#include <fstream>

#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

// Each test gets a fresh instance, so the folder name from make_temp_folder and the paths derived
// from it belong to one test only.
class ReleaseArchive : public ::testing::Test {
 protected:
  ReleaseArchive() : folder_(make_temp_folder("vessmark-release-archive")) {
    std::filesystem::create_directory(destination_);
  }
  ~ReleaseArchive() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Unpacks into an empty destination, as the install does.
  Status unpack(const std::string& archive_bytes, ArchiveLimits limits = {}) {
    // Removing and recreating the folder clears the previous case's files, so a listing shows only
    // this archive and no leftover name meets a new entry.
    std::filesystem::remove_all(destination_);
    std::filesystem::create_directory(destination_);
    write_text(archive_, archive_bytes);
    return unpack_release_archive(archive_, destination_, limits);
  }

  // Bytes the unpack put on disk, holes not counted.
  std::uint64_t bytes_on_disk() const {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination_)) {
      struct stat info {};
      // st_blocks counts allocated 512-byte units, so holes in a sparse file add nothing; lstat
      // keeps links from being followed, and only regular files count.
      if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
    return total;
  }

  // folder_ is declared first because archive_ and destination_ are built from it in their
  // initializers, and members are initialized in declaration order.
  std::filesystem::path folder_;
  std::filesystem::path archive_ = folder_ / "release.tar.gz";
  std::filesystem::path destination_ = folder_ / "unpacked";
};

TEST_F(ReleaseArchive, UnpacksFoldersFilesAndInsideLinks) {
  // Each entry is name, type letter, content (the target for a '2' link) and mode; 04755 carries
  // the setuid bit and 07700 all three special bits.
  ASSERT_TRUE(unpack(gzip(tar_bytes({
      {"./", '5', "", 0755},
      {"./vessmark-launcher", '0', "elf", 04755},
      {"./resources/dist/index.html", '0', "<html>", 0600},
      {"./resources/current", '2', "dist", 0777},
      {"./resources/page", '2', "current/index.html", 0777},
      {"./lib/", '5', "", 07700},
      {"./lib/up", '2', "../resources/./dist", 0777},
  }))));
  // The "./" entry and the "./" prefixes leave no trace, resources/dist appears without a header
  // of its own, and link targets are kept exactly as written, "./" included.
  EXPECT_EQ(folder_listing(destination_), (std::map<std::string, std::string>{
                                              {"lib", "/"},
                                              {"lib/up", "->../resources/./dist"},
                                              {"resources", "/"},
                                              {"resources/current", "->dist"},
                                              {"resources/dist", "/"},
                                              {"resources/dist/index.html", "<html>"},
                                              {"resources/page", "->current/index.html"},
                                              {"vessmark-launcher", "elf"},
                                          }));
  // Executable files keep only the plain execute bits; nothing runs as another user.
  EXPECT_EQ(std::filesystem::status(destination_ / "vessmark-launcher").permissions(), std::filesystem::perms(0755));
  // Modes are not copied as given: 04755 became 0755 and 0600 became 0644.
  EXPECT_EQ(std::filesystem::status(destination_ / "resources/dist/index.html").permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(std::filesystem::status(destination_ / "lib").permissions() & std::filesystem::perms(07000),
            std::filesystem::perms::none);
}

// A base-256 number in a 12-byte size field.
std::string base256_size(std::uint64_t value) {
  std::string field(12, '\0');
  field[0] = static_cast<char>(0x80);
  // Byte 0 is 0x80, the base-256 marker; the value fills bytes 11 down to 4 low byte first, so
  // base256_size(3) puts 3 in byte 11 and zeros in 1 to 10.
  for (int i = 11; i >= 4; --i, value >>= 8) field[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  return field;
}

// Two pieces of data in a file of 2000 bytes: "AAAA" at 0 and "BBB" at 1000, the rest a hole.
const std::string sparse_content = "AAAA" + std::string(996, '\0') + "BBB" + std::string(997, '\0');

TEST_F(ReleaseArchive, UnpacksEveryTarFormOfAFile) {
  struct Case {
    std::string form;
    std::vector<TarEntry> entries;
    std::map<std::string, std::string> listing;
  };
  // 150 characters do not fit the 100-byte name field, so each form must carry the name elsewhere;
  // deep splits into a 100-character prefix and a 60-character name, each fitting its ustar field.
  const std::string long_name = std::string(150, 'n');
  const std::string deep = "resources/" + std::string(90, 'd') + "/" + std::string(60, 'e');
  const std::map<std::string, std::string> holey{{"holey", sparse_content}};
  // In the sparse forms the real name comes from GNU.sparse.name, not the header's GNUSparseFile
  // path; the map lists offset and length pairs (0,4 and 1000,3), in 1.0 as lines ahead of the
  // data.
  const std::vector<Case> cases = {
      {"GNU long name", {gnu_long(long_name), {"short", '0', "x", 0644}}, {{long_name, "x"}}},
      {"pax long name", {pax({{"path", long_name}}), {"short", '0', "x", 0644}}, {{long_name, "x"}}},
      {"ustar prefix",
       {{std::string(60, 'e'), '0', "x", 0644, "resources/" + std::string(90, 'd')}},
       {{"resources", "/"}, {"resources/" + std::string(90, 'd'), "/"}, {deep, "x"}}},
      {"GNU long link name",
       {{"dir/", '5', "", 0755}, gnu_long("../" + long_name, 'K'), {"dir/link", '2', "cut", 0777}},
       {{"dir", "/"}, {"dir/link", "->../" + long_name}}},
      {"pax link name", {pax({{"linkpath", long_name}}), {"link", '2', "cut", 0777}}, {{"link", "->" + long_name}}},
      {"pax name outside ASCII", {pax({{"path", "caf\xC3\xA9.txt"}}), {"cafe", '0', "x", 0644}}, {{"caf\xC3\xA9.txt", "x"}}},
      {"global pax header", {pax({{"comment", "made by hand"}}, 'g'), {"a", '0', "x", 0644}}, {{"a", "x"}}},
      {"contiguous file", {{"a", '7', "x", 0644}}, {{"a", "x"}}},
      {"GNU sparse 0.1 in pax",
       {pax({{"GNU.sparse.size", "2000"},
             {"GNU.sparse.numblocks", "2"},
             {"GNU.sparse.name", "holey"},
             {"GNU.sparse.map", "0,4,1000,3"}}),
        {"./GNUSparseFile.42/holey", '0', "AAAABBB", 0644}},
       holey},
      {"GNU sparse 1.0 in pax",
       {pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}, {"GNU.sparse.name", "holey"}, {"GNU.sparse.realsize", "2000"}}),
        {"./GNUSparseFile.42/holey", '0', sparse_1_0_data("2\n0\n4\n1000\n3\n", "AAAABBB"), 0644}},
       holey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    auto unpacked = unpack(gzip(tar_bytes(c.entries)));
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(folder_listing(destination_), c.listing);
  }
}

// As gzip and tar write them: members one after another (what concatenated gzip files are), and a
// tar padded with zeros to a whole record.
TEST_F(ReleaseArchive, UnpacksSeveralGzipMembersAndARecordsPadding) {
  // A 3000-byte file and a 1-byte file, then zero padding out to 20 blocks of 512 bytes, a whole
  // 10240-byte tar record.
  std::string tar = tar_bytes({{"a", '0', std::string(3000, 'a'), 0644}, {"b", '0', "b", 0644}});
  tar.resize(20 * 512, '\0');
  const std::map<std::string, std::string> listing{{"a", std::string(3000, 'a')}, {"b", "b"}};
  // A cut of 0 makes a single member; 1, 700 and 4096 split the tar into two gzip members at the
  // first byte, inside the first file's data, and later on.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{700}, std::size_t{4096}}) {
    SCOPED_TRACE(cut);
    auto unpacked = unpack((cut ? gzip(tar.substr(0, cut)) : "") + gzip(tar.substr(cut)));
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(folder_listing(destination_), listing);
  }
}

TEST_F(ReleaseArchive, RefusesWhatIsNoReleaseArchive) {
  const std::string tar = tar_bytes({{"vessmark-launcher", '0', "elf", 0755}});
  std::string bad_size = tar;
  // Offset 124 is the ustar size field, and "9" is no octal digit; refused in the first header
  // this gives the format error, while the same damage in a later header gives "damaged" below.
  std::memcpy(bad_size.data() + 124, "0000000009x", 11);
  for (const std::string& bytes : {std::string("#!/bin/sh\n"), std::string("MZ\x90\x00", 4), tar, gzip("plain text"),
                                   gzip(std::string(1024, '\0')), std::string(), gzip(""), gzip(bad_size)}) {
    EXPECT_EQ(unpack(bytes).error(), invalid_release_format_text);
  }
}

TEST_F(ReleaseArchive, RefusesEntriesThatLeaveTheFolderOrAreNoFiles) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;  // a prefix
  };
  const std::string outside = "the release archive holds an entry outside its folder: ";
  const std::string link_out = "the release archive holds a link that leads outside its folder: ";
  const std::string kind = "the release archive holds an entry of a kind the launcher does not install: ";
  const std::string nul = "the release archive holds a name with a NUL byte in it: ";
  const std::string old_sparse = "the release archive holds a header with old GNU sparse fields: ";
  const std::string rewritten = "the release archive holds a name the launcher cannot keep as it is: ";
  // Two pieces, 4 bytes at 0 and 3 at 1000, in the old GNU sparse fields.
  const std::string old_sparse_map = octal_field(0) + octal_field(4) + octal_field(1000) + octal_field(3);
  // Any ".." step is refused, even "a/../b", which ends inside; so are absolute names, backslashes
  // and newlines. A ustar prefix is joined ahead of the name, so "/tmp" with "escape" is reported
  // as "/tmp/escape"; a link's target is judged from the link's own folder, so "sub/deep" to
  // "../../x" leaves.
  const std::vector<Case> cases = {
      {{{"../escape", '0', "x", 0644}}, outside + "../escape"},
      {{{"/tmp/escape", '0', "x", 0644}}, outside + "/tmp/escape"},
      {{{"a/../../escape", '0', "x", 0644}}, outside + "a/../../escape"},
      {{{"a/../b", '0', "x", 0644}}, outside + "a/../b"},
      {{gnu_long("/tmp/escape"), {"short", '0', "x", 0644}}, outside + "/tmp/escape"},
      {{gnu_long("../escape"), {"short", '0', "x", 0644}}, outside + "../escape"},
      {{pax({{"path", "../escape"}}), {"short", '0', "x", 0644}}, outside + "../escape"},
      {{{"escape", '0', "x", 0644, "/tmp"}}, outside + "/tmp/escape"},
      {{{"escape", '0', "x", 0644, ".."}}, outside + "../escape"},
      {{{"a\\b", '0', "x", 0644}}, outside + "a\\b"},
      {{{"a\nb", '0', "x", 0644}}, outside + "a\nb"},
      {{{"up", '2', "../outside", 0777}}, link_out + "up"},
      {{{"abs", '2', "/etc", 0777}}, link_out + "abs"},
      {{{"sub/deep", '2', "../../x", 0777}}, link_out + "sub/deep"},
      {{{"empty", '2', "", 0777}}, link_out + "empty"},
      {{pax({{"linkpath", "../../x"}}), {"l", '2', "in", 0777}}, link_out + "l"},
      {{gnu_long("../../etc", 'K'), {"l", '2', "in", 0777}}, link_out + "l"},
      // A link reached through another link of the archive: the system climbs from where that
      // one leads, so only leading ".." count.
      {{{"a/b/up", '2', "../..", 0777}, {"esc", '2', "a/b/up/..", 0777}}, link_out + "esc"},
      {{{"x", '2', "d/..", 0777}, {"d", '2', ".", 0777}}, link_out + "x"},
      {{{"in", '2', "sub", 0777}, {"in/file", '0', "x", 0644}}, "the release archive writes through a link: in/file"},
      {{{"in", '2', "sub", 0777}, {"in/deeper/", '5', "", 0755}}, "the release archive writes through a link: in/deeper/"},
      {{{"in", '2', ".", 0777}, {"in/in2", '2', ".", 0777}}, "the release archive writes through a link: in/in2"},
      {{{"hard", '1', "vessmark-launcher", 0644}}, kind + "hard"},
      {{{"device", '3', "", 0644}}, kind + "device"},
      {{{"block", '4', "", 0644}}, kind + "block"},
      {{{"fifo", '6', "", 0644}}, kind + "fifo"},
      {{{"part", 'M', "", 0644}}, kind + "part"},
      // Forms a release never holds, which the library would read quietly: a volume label it
      // passes over (also as the last header), and letters it reads as regular files.
      {{{"label", 'V', "", 0644}, {"a", '0', "x", 0644}}, kind + "label"},
      {{{"a", '0', "x", 0644}, {"label", 'V', "", 0644}}, kind + "label"},
      {{{"unknown", 'Z', "x", 0644}}, kind + "unknown"},
      {{{"old-sparse", 'S', "x", 0644}}, kind + "old-sparse"},
      {{{"solaris", 'X', pax_record("path", "a"), 0644}, {"a", '0', "x", 0644}}, kind + "solaris"},
      {{gnu_long("long-name"), {"odd", 'Z', "x", 0644}}, kind + "odd"},
      // A NUL ends the name the library reads: the archive would unpack under another name than
      // the one it gives.
      {{pax({{"path", std::string("a\0/../../escape", 15)}}), {"short", '0', "x", 0644}}, nul + "a"},
      {{pax({{"linkpath", std::string("in\0/../../x", 11)}}), {"l", '2', "in", 0777}}, nul + "in"},
      {{pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}, {"GNU.sparse.name", std::string("b\0c", 3)},
             {"GNU.sparse.realsize", "4"}}),
        {"./GNUSparseFile.1/b", '0', sparse_1_0_data("1\n0\n4\n", "AAAA"), 0644}},
       nul + "b"},
      // The fields of the old GNU sparse form, which the library reads in a GNU header of any type:
      // this '0' entry would unpack as a file of 2000 bytes, where other readers find 7.
      {{{"holey", '0', "AAAABBB", 0644, "", "", {gnu_magic(), {386, old_sparse_map}, {483, octal_field(2000)}}}},
       old_sparse + "holey"},
      {{{"longer", '0', "AAAABBB", 0644, "", "", {gnu_magic(), {483, octal_field(2000)}}}}, old_sparse + "longer"},
      {{{"more", '0', "AAAABBB", 0644, "", "", {gnu_magic(), {482, std::string(1, '\1')}}}}, old_sparse + "more"},
      {{{"dir/", '5', "", 0755, "", "", {gnu_magic(), {386, old_sparse_map}}}}, old_sparse + "dir/"},
      {{gnu_long("long-link"), {"link", '2', "x", 0777, "", "", {gnu_magic(), {483, octal_field(20)}}}}, old_sparse + "link"},
      // A name the library would rewrite (to its composed form) on the way: the archive would unpack
      // under another name than it gives.
      {{pax({{"path", "cafe\xCC\x81.txt"}}), {"cafe", '0', "x", 0644}}, rewritten + "cafe\xCC\x81.txt"},
      {{pax({{"linkpath", "cafe\xCC\x81"}}), {"l", '2', "x", 0777}}, rewritten + "cafe\xCC\x81"},
      {{{"twice", '0', "a", 0644}, {"twice", '0', "b", 0644}}, "the release archive names twice twice"},
      {{{"file", '0', "a", 0644}, {"file/", '5', "", 0755}}, "the release archive names file/ twice"},
      {{{"dir/", '5', "", 0755}, {"dir", '0', "a", 0644}}, "the release archive names dir twice"},
      {{{"link", '2', "x", 0777}, {"./link", '0', "a", 0644}}, "the release archive names ./link twice"},
      {{{"file", '0', "a", 0644}, {"file", '2', "x", 0777}}, "the release archive names file twice"},
      {{{"link", '2', "x", 0777}, {"link/", '5', "", 0755}}, "the release archive names link/ twice"},
  };
  // Each expected error is a prefix of the real one; an archive that unpacks is recorded as a
  // failure, and the loop goes on to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto unpacked = unpack(gzip(tar_bytes(c.entries)));
    if (unpacked) {
      ADD_FAILURE() << "unpacked";
      continue;
    }
    EXPECT_EQ(unpacked.error().substr(0, c.error.size()), c.error);
  }
  // The destination is folder_/unpacked, so a "../escape" that got out would have landed at
  // folder_/escape; "/tmp/escape" is checked in the temp directory.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "escape"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "escape"));
}

TEST_F(ReleaseArchive, RefusesDamageAndExcess) {
  struct Case {
    std::string what;
    std::string archive;
    std::string error;  // a prefix
    ArchiveLimits limits = {};
  };
  const std::string good = gzip(tar_bytes(release_entries("launcher")));
  std::string bad_checksum = tar_bytes({{"a", '0', "x", 0644}, {"b", '0', "y", 0644}});
  // Headers sit at 0 and 1024, with each 1-byte file padded to a 512-byte block, so byte 1024 is
  // the first byte of the second header's name.
  bad_checksum[512 + 512] ^= 1;  // the second header's name: its checksum no longer fits
  std::string bad_size = tar_bytes({{"a", '0', "x", 0644}, {"b", '0', "y", 0644}});
  // 1024 + 124 is the size field of the second header, reached after one good entry; compare the
  // first-header case in RefusesWhatIsNoReleaseArchive.
  std::memcpy(bad_size.data() + 1024 + 124, "0000000009x", 11);
  // One 512-byte header, 4000 bytes padded to 4096 and two 512-byte end blocks: 5632 bytes, so
  // cutting 1024 drops both end blocks and cutting 512 drops one.
  const std::string whole = tar_bytes({{"a", '0', std::string(4000, 'a'), 0644}});
  // A gzip stream whose compressed data is garbage from its first block on.
  std::string broken_gzip = gzip(std::string(100000, 'z') + whole);
  // Bytes from offset 12 to just before the 8-byte trailer are remapped as b*7+3, so the stream
  // still opens as gzip while its compressed data is garbage.
  for (std::size_t i = 12; i < broken_gzip.size() - 8; ++i) broken_gzip[i] = static_cast<char>(broken_gzip[i] * 7 + 3);
  const std::string damaged = "the release archive is damaged: ";
  const std::string bad_size_text = "the release archive is damaged: a bad size";
  // Each global pax header within what the library reads (1 MiB), together far more than one entry
  // ever needs.
  std::vector<TarEntry> many_pax_headers(
      20, pax(std::vector<std::pair<std::string, std::string>>(1000, {"comment", std::string(990, 'c')}), 'g'));
  // The entry after the headers is ordinary, so the refusal comes from the headers' total size
  // alone.
  many_pax_headers.push_back({"a", '0', "x", 0644});
  // Stored, not compressed: a changed byte of the tar still inflates, and only the checks at the
  // end of the gzip stream tell.
  const std::string stored = gzip(tar_bytes(release_entries("launcher")), 0);
  std::string changed_byte = stored;
  changed_byte[stored.find("client launcher")] ^= 1;
  std::string changed_length = stored;
  // The last byte of a gzip stream is the top byte of its little-endian 4-byte length.
  changed_length[stored.size() - 1] ^= 1;
  std::string later_checksum = gzip(whole.substr(0, 1024)) + gzip(whole.substr(1024));
  // A member's trailer is a 4-byte CRC-32 then a 4-byte length, so size-5 is the last byte of the
  // second member's CRC.
  later_checksum[later_checksum.size() - 5] ^= 1;  // the second member's CRC-32, just before its length
  const std::string cut_short = "the release archive is cut short: its end blocks are missing";
  // The bomb appends 4 MiB of zeros after the end blocks, which compress to little. A long name of
  // 2 MiB counts as damage, while 70000 bytes meets the name cap. ArchiveLimits is a byte cap
  // followed by an entry count, as {4096, 1} shows. A base-256 size is refused even for a value as
  // small as 3.
  const std::vector<Case> cases = {
      {"cut gzip", good.substr(0, good.size() - 30), damaged + "the gzip stream is cut short"},
      {"gzip cut in its trailer", good.substr(0, good.size() - 3), damaged + "the gzip stream is cut short"},
      {"a changed byte of a file", changed_byte, damaged + "the gzip checksum (CRC-32) does not match"},
      {"a changed length", changed_length, damaged + "the gzip length does not match"},
      {"a changed checksum of a later member", later_checksum, damaged + "the gzip checksum (CRC-32) does not match"},
      {"bytes after the gzip stream", good + "trailing", damaged + "the gzip stream is followed by other data"},
      {"a gzip bomb after the end", gzip(whole + std::string(4 << 20, '\0')),
       damaged + "too much data follows its end"},
      {"no end blocks", gzip(whole.substr(0, whole.size() - 1024)), cut_short},
      {"a lone block of zeros", gzip(whole.substr(0, whole.size() - 512) + tar_bytes({{"b", '0', "x", 0644}})),
       damaged + "a lone block of zeros"},
      {"one end block", gzip(whole.substr(0, whole.size() - 512)), cut_short},
      {"garbled gzip", broken_gzip, damaged},
      {"cut data", gzip(whole.substr(0, 512 + 1000)), damaged},
      {"bad checksum", gzip(bad_checksum), damaged},
      {"non-octal size", gzip(bad_size), damaged},
      {"bad pax record", gzip(tar_bytes({{"./PaxHeaders/a", 'x', "99 path=x\n", 0644}, {"a", '0', "x", 0644}})), damaged},
      {"pax record without '='", gzip(tar_bytes({pax({{"path", "x"}}), {"a", '0', "x", 0644}}).replace(512 + 3, 9, "pathxxxxx")),
       damaged},
      {"oversized long-name record", gzip(tar_bytes({gnu_long(std::string(2 << 20, 'n')), {"a", '0', "x", 0644}})), damaged},
      {"long name past the cap", gzip(tar_bytes({gnu_long(std::string(70000, 'n')), {"a", '0', "x", 0644}})),
       "the release archive holds a name longer than the launcher accepts"},
      {"long link past the cap", gzip(tar_bytes({gnu_long(std::string(70000, 'n'), 'K'), {"l", '2', "x", 0777}})),
       "the release archive holds a name longer than the launcher accepts"},
      {"sparse data past its size",
       gzip(tar_bytes({pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}, {"GNU.sparse.name", "holey"},
                           {"GNU.sparse.realsize", "10"}}),
                       {"./GNUSparseFile.1/holey", '0', sparse_1_0_data("1\n5000\n4\n", "AAAA"), 0644}})),
       damaged + "holey holds more data than its size"},
      {"too much data", gzip(tar_bytes({{"big", '0', std::string(5000, 'b'), 0644}})),
       "the release archive unpacks to more than the launcher accepts", ArchiveLimits{4096, 10}},
      {"base-256 size", gzip(tar_bytes({{"a", '0', "xyz", 0644, "", base256_size(3)}})), bad_size_text},
      {"base-256 size after a good entry",
       gzip(tar_bytes({{"a", '0', "x", 0644}, {"b", '0', "xyz", 0644, "", base256_size(3)}})), bad_size_text},
      {"base-256 size of a long name", gzip(tar_bytes({{"././@LongLink", 'L', "name", 0644, "", base256_size(5)},
                                                       {"a", '0', "x", 0644}})),
       bad_size_text},
      {"base-256 size past the cap", gzip(tar_bytes({{"big", '0', "", 0644, "", base256_size(std::uint64_t{1} << 40)}})),
       bad_size_text},
      {"headers longer than the launcher reads", gzip(tar_bytes(many_pax_headers)),
       "the release archive holds an entry whose headers are longer than the launcher reads"},
      {"too many entries", gzip(tar_bytes({{"a", '0', "", 0644}, {"b", '0', "", 0644}})),
       "the release archive holds too many entries", ArchiveLimits{4096, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto unpacked = unpack(c.archive, c.limits);
    if (unpacked) {
      ADD_FAILURE() << "unpacked";
      continue;
    }
    EXPECT_EQ(unpacked.error().substr(0, c.error.size()), c.error) << unpacked.error();
  }
}

// A pax size near 2^64 once wrapped the running total: a small archive then wrote far past the cap.
TEST_F(ReleaseArchive, ASizeNearTwoToTheSixtyFourNeitherWrapsTheCapNorWrites) {
  // A pax "size" record applies to the next entry, here "b"; the two values are near 2^64 and
  // 2^63. With a cap of 4096 bytes, the unpack must fail with a release archive message and leave
  // at most 4096 allocated bytes.
  for (const std::string size : {"18446744073709550616", "9223372036854775000"}) {
    SCOPED_TRACE(size);
    const std::string archive = gzip(tar_bytes({
        {"a", '0', std::string(3000, 'a'), 0644},
        pax({{"size", size}}),
        {"b", '0', std::string(64 * 1024, 'b'), 0644},
    }));
    auto unpacked = unpack(archive, ArchiveLimits{4096, 10});
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().rfind("the release archive ", 0), 0u) << unpacked.error();
    EXPECT_LE(bytes_on_disk(), 4096u);
  }
}

TEST_F(ReleaseArchive, HoldsAtMostAHundredThousandEntries) {
  // The 99,999 "./" entries name nothing new and pass as no duplicate, so the archive holds
  // exactly 100,000 entries under the default limits.
  std::vector<TarEntry> entries(100'000, TarEntry{"./", '5', "", 0755});
  entries.front() = {"a", '0', "x", 0644};
  ASSERT_TRUE(unpack(gzip(tar_bytes(entries))));
  // One more entry, 100,001 in all, meets the default cap.
  entries.push_back({"./", '5', "", 0755});
  EXPECT_EQ(unpack(gzip(tar_bytes(entries))).error(), "the release archive holds too many entries");
}

}  // namespace
}  // namespace vessmark::test
