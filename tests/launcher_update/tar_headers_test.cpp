#include "launcher_update/tar_headers.hpp"

#include <gtest/gtest.h>

#include "fixtures/tar_writer.hpp"

namespace vessmark::test {
namespace {

std::string stream_text(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Whatever the pieces are cut like, the last `keep` bytes stay readable, and the window never
// answers for bytes it no longer holds or never had.
TEST(TarWindow, KeepsTheLastBytesWhateverThePieces) {
  constexpr std::size_t keep = 1000;
  const std::string stream = stream_text(20'000);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{300}, std::size_t{999}, std::size_t{5000}}) {
    SCOPED_TRACE(piece);
    TarWindow window(keep, 512);
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::string_view part = std::string_view(stream).substr(at, piece);
      const auto kept = window.append({part.data(), part.size()});
      ASSERT_FALSE(kept.empty());
      ASSERT_EQ(std::string_view(kept.data(), kept.size()), part.substr(0, kept.size()));
      at += kept.size();
      ASSERT_EQ(window.end(), at);
      const std::uint64_t from = at > keep ? at - keep : 0;
      const auto last = window.bytes(from, at - from);
      ASSERT_TRUE(last);
      ASSERT_EQ(*last, std::string_view(stream).substr(from, at - from));
    }
    EXPECT_FALSE(window.bytes(0, 1));
    EXPECT_FALSE(window.bytes(stream.size() - 10, 11));
    EXPECT_FALSE(window.bytes(stream.size() + 1, 0));
  }
}

// The walk must end where libarchive's did; where it cannot, nothing is taken on trust.
TEST(TarHeaders, RefusesAWalkThatDoesNotLineUpWithTheReader) {
  const std::string unchecked = "the release archive holds an entry whose headers the launcher cannot check";
  const std::string long_name = tar_bytes({gnu_long("a-long-name"), {"short", '0', "x", 0644}});
  struct Case {
    std::string what;
    std::string tar;
    std::uint64_t position;
    std::uint64_t consumed;
    bool at_end;
    std::string error;  // a prefix; empty: accepted
  };
  const std::vector<Case> cases = {
      // The long name's header and its record, the entry's header at 1024, its data, the end
      // marker at 2048.
      {"an entry after its long name", long_name, 0, 1536, false, ""},
      {"the end marker", long_name, 2048, 3072, true, ""},
      {"the stream's end without a marker", long_name.substr(0, 2048), 2048, 2048, true, cut_short_text},
      {"the stream's end after one block of zeros", long_name.substr(0, 2560), 2048, 2560, true, cut_short_text},
      {"an entry the reader has not read whole", long_name, 0, 1535, false, unchecked},
      {"an end where the walk finds an entry", long_name, 0, 3072, true, unchecked},
      {"an entry where the walk finds the end", long_name, 2048, 3072, false, unchecked},
      {"a position inside a header", long_name, 100, 3072, false, "the release archive "},
      {"a position past the stream", long_name, 4096, 4096, false, unchecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarWindow window(1 << 20);
    window.append({c.tar.data(), c.tar.size()});
    window.mark_ended();
    const auto checked = check_tar_headers(window, c.position, c.consumed, c.at_end);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().substr(0, c.error.size()), c.error);
    }
  }
}

TEST(TarHeaders, RefusesHeadersTheWindowNoLongerHolds) {
  const std::string tar = tar_bytes({{"a", '0', std::string(5000, 'a'), 0644}, {"b", '0', "x", 0644}});
  // 7680 bytes: the second header at 5632, within the last 2048.
  TarWindow window(2048, 512);
  for (std::size_t at = 0; at < tar.size(); at += 512) window.append({tar.data() + at, 512});
  EXPECT_EQ(check_tar_headers(window, 0, 512, false).error(),
            "the release archive holds an entry whose headers the launcher cannot check");
  EXPECT_TRUE(check_tar_headers(window, 5632, 6144, false));
}

}  // namespace
}  // namespace vessmark::test
