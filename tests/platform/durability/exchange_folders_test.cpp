// What the exchange of two folders answers for each refusal the system may give: only the ones that
// mean the file system (or the kernel) has no exchange let the caller take the other way; any other
// is an error, since the other way gives up the folder it is to replace before it meets the same
// refusal. The refusals are the stand-in's (tests/fixtures/durability), so this is a program of its
// own.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/os_error.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "fixtures/durability/exchange_refusals.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/file_system.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

// Which of the two folders `folder` holds now: the text of its one file.
std::string which(const fs::path& folder) {
  std::ifstream in(folder / "which");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExchangeFolders, OnlyAFileSystemWithoutTheExchangeLetsTheCallerTakeAnotherWay) {
  ASSERT_TRUE(test::disk_steps_watched());
  const testing::TempDir dir;
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(a / "which") << "a";
  std::ofstream(b / "which") << "b";
  bool swapped = false;
  // None first: the two change places.
  test::ExchangeRefusal none{"exchanged", 0, false};
  std::vector<test::ExchangeRefusal> cases = {none};
  cases.insert(cases.end(), std::begin(test::exchange_refusals), std::end(test::exchange_refusals));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::refuse_exchanges_with(c.error);
    const Result<bool> exchanged = exchange_folders_where_supported(a, b);
    test::refuse_exchanges_with(0);
    std::string answer = "failed";
    if (exchanged) answer = *exchanged ? "exchanged" : "none here";
    EXPECT_EQ(answer, c.error == 0 ? "exchanged" : c.no_exchange_here ? "none here" : "failed");
    if (!exchanged) {
      EXPECT_EQ(exchanged.error(), os_error_text(c.error));
    }
    if (exchanged && *exchanged) swapped = !swapped;
    // Refused, nothing changed.
    EXPECT_EQ(which(a), swapped ? "b" : "a");
    EXPECT_EQ(which(b), swapped ? "a" : "b");
  }
}

}  // namespace
}  // namespace vessmark
