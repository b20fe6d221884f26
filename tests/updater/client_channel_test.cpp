// What a new channel serves and how it reports it.
#include "updater/client_channel.hpp"

#include <gtest/gtest.h>

#include "update_fixture.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {
namespace {

using test::write_text;

class ClientChannelTest : public ::testing::Test {
 protected:
  ClientChannelTest() : folder_(test::test_folder("channel")), root_(folder_ / "client-beta"), dist_(folder_ / "dist") {
    write_text(dist_ / "index.html", "build");
  }
  std::shared_ptr<ClientChannel> channel(std::string source = "bundled") {
    return create_client_channel(&shell_, "beta", root_, dist_, std::move(source), std::nullopt);
  }
  std::filesystem::path folder_, root_, dist_;
  FakeShell shell_;
};

TEST_F(ClientChannelTest, ServesWhatIsInstalledAndCompleteUnlessTheBuildIsLocal) {
  struct Case {
    std::string name;
    std::string source;
    std::optional<std::string> record;  // installed.json's text
    bool with_manifest_copy;            // r2/.manifest.json exists
    ClientInfo expected;                // with `root` relative to the test folder
  };
  const std::string dist = dist_.string();
  const std::string r2 = (root_ / "r2").string();
  const Case cases[] = {
      {"nothing installed", "bundled", std::nullopt, false, {"beta", "bundled", {}, {}, dist}},
      {"nothing installed, local", "local", std::nullopt, false, {"beta", "local", {}, {}, dist}},
      {"complete revision", "bundled", R"({"revision":"r2","previous":"r1"})", true, {"beta", "cache", "r2", "r1", r2}},
      {"revision without its manifest copy", "bundled", R"({"revision":"r2","previous":"r1"})", false,
       {"beta", "bundled", {}, "r1", dist}},
      {"complete revision under a local build", "local", R"({"revision":"r2"})", true,
       {"beta", "local", {}, {}, dist}},
      {"unreadable record", "bundled", R"({"revision":"r2","failures":-1})", true, {"beta", "bundled", {}, {}, dist}},
      {"record naming a path outside the root", "bundled", R"({"revision":"../r2"})", true,
       {"beta", "bundled", {}, {}, dist}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    if (c.record) write_text(root_ / "installed.json", *c.record);
    if (c.with_manifest_copy) {
      write_text(root_ / "r2" / ".manifest.json", "{}");
      write_text(folder_ / "r2" / ".manifest.json", "{}");  // where "../r2" would lead
    }
    auto beta = channel(c.source);
    EXPECT_EQ(read_client_info(*beta), c.expected);
  }
}

TEST_F(ClientChannelTest, CacheIsAMatterOfTheServedPathAlone) {
  write_text(root_ / "r2" / ".manifest.json", "{}");
  write_text(root_ / "installed.json", R"({"revision":"r2"})");
  auto beta = channel();
  std::filesystem::remove(root_ / "r2" / ".manifest.json");
  EXPECT_EQ(read_client_info(*beta).source, "cache");
  beta->current->set(root_ / "." / "r2");  // the same folder written another way
  EXPECT_EQ(read_client_info(*beta).source, "cache");
}

TEST_F(ClientChannelTest, ARootThatCannotBeMadeStillGivesAChannelServingItsBuild) {
  write_text(folder_ / "file", "a plain file where a folder should go");
  auto beta = create_client_channel(&shell_, "beta", folder_ / "file" / "client-beta", dist_, "bundled", std::nullopt);
  EXPECT_EQ(beta->current->get(), dist_);
  EXPECT_EQ(read_client_info(*beta).source, "bundled");
}

TEST_F(ClientChannelTest, InfoAndEventsAsJson) {
  auto beta = channel();
  EXPECT_EQ(write_client_info_json(read_client_info(*beta)),
            R"({"channel":"beta","source":"bundled","revision":null,"previous":null,"root":")" + dist_.string() +
                R"("})");
  ClientProgress wrong = client_progress("checking");
  wrong.channel = "live";
  emit_client_progress(*beta, wrong);
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].payload,
            R"({"phase":"checking","channel":"beta","revision":null,"done":0,"total":0,"file":null,"message":null})");
}

}  // namespace
}  // namespace vessmark
