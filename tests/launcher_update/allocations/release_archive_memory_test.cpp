// What reading a release archive asks of the heap, counted in bytes. This program replaces malloc
// (or hooks a sanitizer's allocator) to count what libarchive and zlib ask for, so it is a program
// of its own: the other tests keep the usual allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/allocations/counted_heap.hpp"
#include "fixtures/tar_writer.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/update_fixture.hpp"

namespace vessmark::test {
namespace {

// The archives below hold tens of MiB of headers. They are built in place: under a sanitizer,
// each copy of them costs seconds.

// The old GNU sparse header, its map continued in `blocks` extension blocks of 21 pieces each,
// every one but the last saying that another follows.
std::string old_sparse_archive(std::size_t blocks) {
  std::string extension(512, '\0');
  for (std::size_t i = 0; i < 21; ++i) extension.replace(i * 24, 24, octal_field(0) + octal_field(1));
  extension[504] = 1;
  TarEntry header{"old", 'S', "", 0644};
  header.raw = {gnu_magic(), {386, octal_field(0) + octal_field(0)}, {482, std::string(1, '\1')}};
  std::string tar = tar_header(header);
  tar.reserve(tar.size() + (blocks + 1) * 512 + 1024);
  for (std::size_t i = 0; i < blocks; ++i) tar += extension;
  extension[504] = 0;
  tar += extension;
  tar.append(1024, '\0');
  return tar;
}

// A GNU sparse 1.0 entry whose map lists `pieces` empty pieces.
std::string sparse_1_0_archive(std::size_t pieces) {
  std::string tar = tar_bytes({pax({{"GNU.sparse.major", "1"},
                                    {"GNU.sparse.minor", "0"},
                                    {"GNU.sparse.name", "holey"},
                                    {"GNU.sparse.realsize", "1"}})});
  tar.resize(tar.size() - 1024);  // the end of the archive comes after the entry below
  const std::string count = std::to_string(pieces) + "\n";
  const std::size_t map_size = count.size() + pieces * 4;
  const std::size_t padded = (map_size + 511) / 512 * 512;
  tar += tar_header({"./GNUSparseFile.1/holey", '0', "", 0644, "", octal_field(padded)});
  tar.reserve(tar.size() + padded + 1024);
  tar += count;
  std::string run;
  for (std::size_t i = 0; i < 1024; ++i) run += "0\n0\n";
  for (std::size_t left = pieces; left > 0; left -= std::min(left, std::size_t{1024})) {
    tar.append(run, 0, std::min(left, std::size_t{1024}) * 4);
  }
  tar.append(padded - map_size + 1024, '\0');
  return tar;
}

// Header forms whose reading costs memory in proportion to their length: the library reads a
// sparse map (in the data of a sparse 1.0 entry, or in the old form's extension blocks) before
// the header check can look at it. A few hundred kilobytes of gzip once took hundreds of MiB.
// Every byte the read asks of the heap is counted, freed or not, so the figure bounds what it
// held at its peak in every build.
TEST(ReleaseArchiveMemory, RefusesHeadersPastTheBoundBeforeTheyCostMuchMemory) {
  struct Case {
    std::string what;
    std::string archive;
  };
  const std::vector<Case> cases = {
      {"sparse 1.0 map", gzip(sparse_1_0_archive(4'000'000))},
      {"old GNU sparse extension blocks", gzip(old_sparse_archive(60'000))},
  };
  const std::filesystem::path folder = make_temp_folder("vessmark-release-archive-memory");
  const std::filesystem::path archive = folder / "release.tar.gz";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path destination = folder / "unpacked";
    std::filesystem::remove_all(destination);
    std::filesystem::create_directory(destination);
    write_text(archive, c.archive);
    start_counting_heap();
    auto unpacked = unpack_release_archive(archive, destination, ArchiveLimits{});
    const std::size_t asked = stop_counting_heap();
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), "the release archive holds an entry whose headers are longer than the launcher reads");
    // The read's own buffers and the header window ask for a few MiB; the whole map, tens or
    // hundreds.
    EXPECT_LT(asked, std::size_t{8} << 20) << asked / 1024 << " KiB";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vessmark::test
