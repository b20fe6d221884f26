// When the memory a crowd of connections used goes back to the system: once a crowd has shrunk to
// an eighth of itself, and again each time what is left shrinks so, down to a handful.
#include <gtest/gtest.h>

#include <vector>

#include "static_server/crowd_memory.hpp"

namespace vessmark::test {
namespace {

TEST(CrowdMemory, GoesBackOnceACrowdHasShrunkToAnEighth) {
  const struct {
    const char* name;
    std::size_t open, most;
    bool back;
  } cases[] = {
      {"a few connections come and go", 0, 31, false},
      {"a crowd, still there", 2000, 2048, false},
      {"a crowd, a little over an eighth left", 257, 2048, false},
      {"a crowd, an eighth left", 256, 2048, true},
      {"a crowd, all gone", 0, 2048, true},
      {"what was left, shrunk to an eighth of it", 32, 256, true},
      {"the smallest crowd, gone", 4, 32, true},
      {"a handful, gone", 0, 4, false},
  };
  for (const auto& c : cases) EXPECT_EQ(give_memory_back(c.open, c.most), c.back) << c.name;
}

// The connections a crowd of 2,048 leaves as it goes, one at a time: the memory goes back three
// times, the last with no more than a handful left.
TEST(CrowdMemory, AGoingCrowdGivesMemoryBackAFewTimes) {
  std::size_t most = 2048;
  std::vector<std::size_t> given_back_at;
  for (std::size_t open = 2048; open-- > 0;) {
    if (give_memory_back(open, most)) {
      given_back_at.push_back(open);
      most = open;
    }
  }
  EXPECT_EQ(given_back_at, (std::vector<std::size_t>{256, 32, 4}));
}

}  // namespace
}  // namespace vessmark::test
