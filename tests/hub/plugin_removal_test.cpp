/*
 * Covers turning a plugin on or off in the launcher settings and removing hub-installed plugins.
 * Every case runs on the HubTest fixture, whose `state_` holds the plugin roots and settings and
 * whose `set_enabled` and `enabled` helpers write and read the enabled list. Removal is checked
 * for what it deletes, what it leaves alone, and how it acts when the settings cannot be written
 * or the state has no plugins yet.
 */
#include "hub/plugin_removal.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "hub/hub_site.hpp"

namespace vessmark::hub_test {
namespace {

using PluginRemovalTest = HubTest;

// Enabling drops every earlier copy of the id and appends it once; disabling drops every copy. Ids
// are matched case-sensitively, so "A" is added beside "b" as a separate id.
TEST_F(PluginRemovalTest, EnablingMovesTheIdToTheEndOnce) {
  struct Case {
    std::vector<std::string> before;
    const char* id;
    bool enabled;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, "a", true, {"b", "a"}},
      {{"b", "a"}, "a", true, {"b", "a"}},
      {{"a", "b", "a"}, "a", true, {"b", "a"}},
      {{"a", "b", "a"}, "a", false, {"b"}},
      {{"b"}, "a", false, {"b"}},
      {{"b"}, "A", true, {"b", "A"}},
  };
  for (const Case& c : cases) {
    set_enabled(c.before);
    // Deleting the settings file before each call lets the check below prove that the call wrote
    // it anew.
    fs::remove(dir_.path() / "launcher.json");
    ASSERT_TRUE(set_plugin_enabled_in_config(state_, c.id, c.enabled));
    EXPECT_EQ(enabled(), c.after) << c.id;
    // The settings are written even when the list did not change.
    const auto saved = read_launcher_config(read(dir_.path() / "launcher.json"));
    ASSERT_TRUE(saved) << c.id;
    EXPECT_EQ(saved->enabled_plugins, c.after) << c.id;
  }
}

// Eight threads each enable a different id. All eight end up in the list only if each
// read-change-write of the settings runs without overwriting another's.
TEST_F(PluginRemovalTest, ConcurrentChangesAreNotLost) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] { EXPECT_TRUE(set_plugin_enabled_in_config(state_, "p" + std::to_string(i), true)); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(enabled().size(), 8u);
}

// Only a user-root folder marked with `.hub` is deleted. Shipped plugins, the user's own plugins,
// unknown ids, path-like ids and the empty id all succeed without deleting anything, yet each such
// id still leaves the enabled list.
TEST_F(PluginRemovalTest, DeletesOnlyHubInstalls) {
  write_folder(shipped_ / "shipped", plugin_files("shipped", "1"));
  write_folder(user_ / "mine", plugin_files("mine", "1"));
  write_folder(user_ / "fromhub", plugin_files("fromhub", "1"));
  write_folder(user_ / "fromhub", {{".hub", "http://127.0.0.1/index.json"}, {"lib/deep.js", ""}});
  // A hub plugin in a folder of another name: the folder bearing its id is the user's.
  write_folder(user_ / "misnamed", plugin_files("other", "1"));
  write_folder(user_ / "misnamed", {{".hub", ""}});
  write_folder(user_ / "other", {{"notes.txt", "keep"}});
  set_enabled({"shipped", "mine", "fromhub", "other", "nothing"});

  for (const char* id : {"shipped", "mine", "nothing", "other", "../user", ""}) {
    EXPECT_TRUE(hub_remove_plugin(state_, id)) << id;
  }
  EXPECT_TRUE(fs::exists(shipped_ / "shipped" / "main.js"));
  EXPECT_TRUE(fs::exists(user_ / "mine" / "main.js"));
  EXPECT_TRUE(fs::exists(user_ / "other" / "notes.txt"));
  EXPECT_EQ(enabled(), std::vector<std::string>{"fromhub"});

  ASSERT_TRUE(hub_remove_plugin(state_, "fromhub"));
  EXPECT_FALSE(fs::exists(user_ / "fromhub"));
  EXPECT_TRUE(enabled().empty());
}

// The settings are written before any files are deleted, so a failed write leaves both the plugin
// folder and the enabled list as they were.
TEST_F(PluginRemovalTest, ASettingsFailureDeletesNothing) {
  write_folder(user_ / "fromhub", plugin_files("fromhub", "1"));
  write_folder(user_ / "fromhub", {{".hub", ""}});
  set_enabled({"fromhub"});
  // A folder where the settings file should be makes the write fail (root may write any file).
  fs::create_directories(dir_.path() / "launcher.json");
  auto result = hub_remove_plugin(state_, "fromhub");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (dir_.path() / "launcher.json").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(user_ / "fromhub" / "main.js"));
  EXPECT_EQ(enabled(), std::vector<std::string>{"fromhub"});

  // A default AppState has no plugin roots, so removal fails with "plugins are not ready".
  AppState bare;
  auto not_ready = hub_remove_plugin(bare, "fromhub");
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error(), "plugins are not ready");
}

}  // namespace
}  // namespace vessmark::hub_test
