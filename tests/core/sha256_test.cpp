/*
 * Checks sha256_hex against known digests, and checks sha256_file_hex against the in-memory digest
 * and against its error text for files it cannot read.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace vessmark {
namespace {

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why it gets the string's writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "vessmark-sha-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(Sha256File, MatchesTheInMemoryDigestAcrossChunkBoundaries) {
  // A little over two read chunks, with content that differs between chunks.
  std::string content;
  // 2u << 20 is 2 MiB, so the content ends just over 2 MiB + 12345 bytes.
  for (size_t i = 0; content.size() < (2u << 20) + 12345; ++i) content += std::to_string(i) + ",";
  const auto file = folder_ / "data.bin";
  std::ofstream(file, std::ios::binary) << content;
  EXPECT_EQ(sha256_file_hex(file), sha256_hex(content));

  // Opening and flushing with nothing written leaves an empty file.
  std::ofstream(folder_ / "empty", std::ios::binary).flush();
  EXPECT_EQ(sha256_file_hex(folder_ / "empty"), sha256_hex(""));
}

TEST_F(Sha256File, ReportsTheSystemError) {
  EXPECT_EQ(sha256_file_hex(folder_ / "missing"), fail("No such file or directory (os error 2)"));
  // Opening a directory fails with EISDIR, and the message carries that code.
  EXPECT_EQ(sha256_file_hex(folder_), fail("Is a directory (os error 21)"));
}

}  // namespace
}  // namespace vessmark
