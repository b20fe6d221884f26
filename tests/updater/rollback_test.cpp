// Going back to the previous revision, and every case where there is none to go back to.
#include "updater/rollback.hpp"

#include <gtest/gtest.h>

#include "fixtures/file_size_limit.hpp"
#include "update_fixture.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {
namespace {

using test::progress;
using test::read_text;
using test::write_text;

// A channel folder root_ with a build in dist_; revision folders are made by hand, and channels
// are made with no public key.
class RollbackTest : public ::testing::Test {
 protected:
  RollbackTest() : folder_(test::test_folder("rollback")), root_(folder_ / "client"), dist_(folder_ / "dist") {
    write_text(dist_ / "index.html", "build");
  }
  // A revision folder counts as complete through its .manifest.json copy; the "half" folder below
  // lacks one and is refused.
  void complete_revision(const std::string& name) { write_text(root_ / name / ".manifest.json", "{}"); }
  std::shared_ptr<ClientChannel> channel(std::string source = "bundled") {
    return create_client_channel(&shell_, "live", root_, dist_, std::move(source), std::nullopt);
  }

  std::filesystem::path folder_, root_, dist_;
  FakeShell shell_;
};

TEST_F(RollbackTest, SwapsTheRevisionsBackAndForth) {
  complete_revision("r1");
  complete_revision("r2");
  // After the rollback the failure count of 3 is reset to 0, and revision and previous trade
  // places.
  ASSERT_TRUE(write_installed_record(root_, Installed{"r2", "r1", 3}));
  auto live = channel();
  ASSERT_EQ(live->current->get(), root_ / "r2");

  auto answer = roll_back_client(*live);
  ASSERT_TRUE(answer) << answer.error();
  // A rollback reports no file counts, and the same progress value is both returned and sent as
  // the only event.
  const auto back = progress("rolled-back", "live", "r1", 0, 0, {}, "went back to r1 from r2");
  EXPECT_EQ(*answer, back);
  EXPECT_EQ(test::progress_events(shell_), std::vector{back});
  EXPECT_EQ(read_installed_record(root_), (Installed{"r1", "r2", 0}));
  EXPECT_EQ(live->current->get(), root_ / "r1");
  EXPECT_FALSE(live->busy);

  // The previous revision is now r2, so a second rollback returns there.
  answer = roll_back_client(*live);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->message, "went back to r2 from r1");
  EXPECT_EQ(live->current->get(), root_ / "r2");
}

TEST_F(RollbackTest, ALocalBuildIsLeftForThePreviousRevisionAllTheSame) {
  complete_revision("r1");
  ASSERT_TRUE(write_installed_record(root_, Installed{"r2", "r1", 0}));
  // With the local source the channel serves dist_ itself, yet the rollback still moves it to r1
  // and the reported source becomes cache.
  auto live = channel("local");
  ASSERT_EQ(live->current->get(), dist_);
  ASSERT_TRUE(roll_back_client(*live));
  EXPECT_EQ(read_client_info(*live).source, "cache");
}

TEST_F(RollbackTest, RefusesWithoutChangingAnything) {
  struct Case {
    std::string name;
    std::optional<std::string> record;  // installed.json's text, none for no file
    std::string error;
  };
  // An unreadable record gives the same text as no record; every case where the previous revision
  // cannot be used gives the second text.
  const Case cases[] = {
      {"no record", std::nullopt, "nothing installed to roll back"},
      {"a bad record", R"({"revision":1})", "nothing installed to roll back"},
      {"no previous", R"({"revision":"r2","previous":null})", "there is no previous revision to go back to"},
      {"previous folder without its manifest copy", R"({"revision":"r2","previous":"half"})",
       "there is no previous revision to go back to"},
      {"previous folder missing", R"({"revision":"r2","previous":"gone"})",
       "there is no previous revision to go back to"},
      {"previous that leaves the root", R"({"revision":"r2","previous":"../outside"})",
       "there is no previous revision to go back to"},
  };
  write_text(root_ / "half" / "index.html", "no manifest copy");
  // This makes folder_/outside a complete revision, so "../outside" is refused only because it
  // leaves root_.
  complete_revision("../outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no record, and the record is written again only when the case has text
    // for it.
    std::filesystem::remove(root_ / "installed.json");
    if (c.record) write_text(root_ / "installed.json", *c.record);
    auto live = channel();
    shell_.clear_events();
    auto answer = roll_back_client(*live);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(shell_.events().empty());
    // With no usable record the channel serves the build in dist_.
    EXPECT_EQ(live->current->get(), dist_);
    if (c.record) {
      EXPECT_EQ(read_text(root_ / "installed.json"), *c.record);
    }
    EXPECT_FALSE(live->busy);
  }
}

TEST_F(RollbackTest, AFailedRecordWriteLeavesTheServedFolder) {
  complete_revision("r1");
  complete_revision("r2");
  ASSERT_TRUE(write_installed_record(root_, Installed{"r2", "r1", 0}));
  auto live = channel();
  // A disk with no room for the new record makes the write fail whoever runs the test (root too).
  auto answer = [&] {
    test::FileSizeLimit full_disk(0);
    return roll_back_client(*live);
  }();
  ASSERT_FALSE(answer);
  // Only the presence of an OS error code is checked, not its text.
  EXPECT_NE(answer.error().find("(os error "), std::string::npos) << answer.error();
  // The served folder and the record both stay on r2 when the record cannot be written.
  EXPECT_EQ(live->current->get(), root_ / "r2");
  EXPECT_EQ(read_installed_record(root_), (Installed{"r2", "r1", 0}));
}

}  // namespace
}  // namespace vessmark
