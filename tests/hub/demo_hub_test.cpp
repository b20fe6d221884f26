// The demo Plugin Hub (tools/demo-services/make_hub.py, served by the demo services): its index is
// signed, its plugin installs through the launcher's hub install, and a launcher that trusts
// another key refuses it.
#include <gtest/gtest.h>

#include "commands/demo_services.hpp"
#include "fixtures/run_process.hpp"
#include "hub/hub_index.hpp"
#include "hub/hub_install.hpp"
#include "hub/hub_site.hpp"

namespace vessmark::hub_test {
namespace {

class DemoHubTest : public HubTest {
 protected:
  // The demo hub in `folder`, signed with the suite's key unless `signed_hub` is false.
  fs::path make_hub(const std::string& name, bool signed_hub) {
    const fs::path folder = dir_.path() / name;
    std::vector<std::string> argv{"python3", VESSMARK_MAKE_HUB, "--out", folder.string()};
    if (signed_hub) argv.insert(argv.end(), {"--secret-key", key_->secret_key_path().string()});
    EXPECT_EQ(testing::run_process(argv), 0);
    return folder;
  }
};

TEST_F(DemoHubTest, ItsSignedPluginInstallsAndIsEnabled) {
  test::DemoServices demo({"--plugin-hub", make_hub("hub", true).string()});
  ASSERT_FALSE(demo.base().empty()) << "the demo services did not start";
  set_hub_url(demo.base() + "/plugins/hub/index.json");

  auto index = fetch_hub_index(demo.base() + "/plugins/hub/index.json", base64_encode(key_->public_key_file()));
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->size(), 1u);
  EXPECT_EQ(index->front().id, "harbour-bell");
  EXPECT_EQ(index->front().permissions, std::vector<std::string>{"notify"});

  auto installed = hub_install_plugin(state_, context_, "harbour-bell");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(user_entries(), std::vector<std::string>{"harbour-bell"});
  EXPECT_EQ(read(user_ / "harbour-bell" / ".hub"), demo.base() + "/plugins/hub/index.json");
  auto manifest = read_plugin_manifest(read(user_ / "harbour-bell" / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->version, "1.0.0");
  EXPECT_NE(read(user_ / "harbour-bell" / manifest->main).find("kvo.log("), std::string::npos);
  EXPECT_EQ(enabled(), std::vector<std::string>{"harbour-bell"});
}

TEST_F(DemoHubTest, AnotherKeyIsRefusedAndAnUnsignedHubIsTakenOnlyFromThisMachine) {
  test::DemoServices signed_demo({"--plugin-hub", make_hub("signed", true).string()});
  test::DemoServices unsigned_demo({"--plugin-hub", make_hub("unsigned", false).string()});
  test::DemoServices no_hub;
  ASSERT_FALSE(signed_demo.base().empty() || unsigned_demo.base().empty() || no_hub.base().empty());

  testing::MinisignKeyPair stranger;
  const std::string other_key = base64_encode(stranger.public_key_file());
  auto refused = fetch_hub_index(signed_demo.base() + "/plugins/hub/index.json", other_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the Plugin Hub list is not trusted: the signature doesn't match");

  // Without a signature the index is taken only because the address is this machine's.
  auto unsigned_index = fetch_hub_index(unsigned_demo.base() + "/plugins/hub/index.json", other_key);
  ASSERT_TRUE(unsigned_index) << unsigned_index.error();
  EXPECT_EQ(unsigned_index->size(), 1u);

  auto missing = fetch_hub_index(no_hub.base() + "/plugins/hub/index.json", other_key);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("answered 404"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace vessmark::hub_test
