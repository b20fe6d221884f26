/*
 * Drives the plugin commands list_plugins, set_plugin_enabled, hub_install, hub_list and
 * hub_remove the way a launcher page would, through the fake shell's invoke path into a
 * Dispatcher. The plugin folders (shipped_, user_), the enabled list and the hub offers come from
 * the inherited HubTest helpers. Each test lays out folders or publishes offers, calls a command
 * from the "main" window, and compares the JSON answer or the error text. Clearing
 * state_.plugin_roots simulates the plugin folders not being known yet.
 */
#include <gtest/gtest.h>

#include "commands/command_bodies.hpp"
#include "hub/hub_site.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark::hub_test {
namespace {

// The plugin commands called by a launcher page through the fake shell, against a loopback hub.
class PluginCommandsTest : public HubTest {
 protected:
  // Commands are registered before the handler is taken from the dispatcher. A main window is
  // created because invoke addresses windows by label.
  PluginCommandsTest() : dispatcher_(state_, shell_, runtime_) {
    add_plugin_commands(dispatcher_, context_);
    shell_.set_command_handler(dispatcher_.handler());
    WindowConfig main;
    EXPECT_TRUE(shell_.create_window(main));
  }
  // Failures become "error: " plus the message, so every outcome compares as one string.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto answer = shell_.invoke("main", name, args);
    return answer ? *answer : "error: " + answer.error();
  }

  FakeShell shell_;
  TaskRuntime runtime_{2};
  // Declared after shell_ and runtime_, so both are already constructed when the dispatcher is
  // built from them.
  Dispatcher dispatcher_;
};

TEST_F(PluginCommandsTest, ListPluginsWritesTheManifestsAndLeavesOutAMissingConfig) {
  write_folder(shipped_ / "plain", plugin_files("plain", "1"));
  write_folder(user_ / "conf", {{"manifest.json", R"({"id":"conf","name":"Conf","permissions":["chat"],)"
                                                  R"("config":{"z":1.50,"a":[true],"a":{"y":null,"b":2}},"extra":1})"},
                                 {"main.js", ""}});
  write_folder(user_ / "nullconf", {{"manifest.json", R"({"id":"nullconf","name":"Null","config":null})"}, {"main.js", ""}});
  set_enabled({"conf", "plain"});
  // Entries are sorted by id. In config, keys are sorted, the repeated "a" keeps its last value,
  // 1.50 prints as 1.5, and the unknown "extra" key is dropped. A null config is left out
  // entirely. Missing fields default to "" and main.js, and source follows the folder.
  EXPECT_EQ(call("list_plugins"),
            R"([{"id":"conf","name":"Conf","version":"","description":"","author":"","main":"main.js",)"
            R"("permissions":["chat"],"config":{"a":{"b":2,"y":null},"z":1.5},"source":"user","enabled":true,"problem":null},)"
            R"({"id":"nullconf","name":"Null","version":"","description":"","author":"","main":"main.js",)"
            R"("permissions":[],"source":"user","enabled":false,"problem":null},)"
            R"({"id":"plain","name":"Plugin plain","version":"1","description":"","author":"","main":"main.js",)"
            R"("permissions":[],"source":"bundled","enabled":true,"problem":null}])");

  // With the roots cleared, listing fails instead of answering an empty list.
  state_.plugin_roots.set(nullptr);
  EXPECT_EQ(call("list_plugins"), "error: plugins are not ready");
}

TEST_F(PluginCommandsTest, SetPluginEnabledReadsItsArgumentsFirst) {
  state_.plugin_roots.set(nullptr);  // works before the plugin folders are known
  set_enabled({"a", "b"});
  // Both malformed calls are rejected before anything changes, so the list is still a, b
  // afterwards.
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"a","enabled":"true"})"),
            "error: invalid args `enabled` for command `set_plugin_enabled`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(call("set_plugin_enabled", R"({"enabled":true})"),
            "error: invalid args `id` for command `set_plugin_enabled`: command set_plugin_enabled missing required key id");
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "b"}));
  // Enabling moves an id to the end even if it is already enabled (a, b becomes b, a), and an
  // unknown id is accepted. Disabling removes the id.
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"a","enabled":true})"), "null");
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"nowhere","enabled":true})"), "null");
  EXPECT_EQ(enabled(), (std::vector<std::string>{"b", "a", "nowhere"}));
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"b","enabled":false})"), "null");
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "nowhere"}));
}

TEST_F(PluginCommandsTest, HubCommandsInstallListAndRemove) {
  write_folder(shipped_ / "shipped", plugin_files("shipped", "1"));
  publish({offer("demo", "1.0.0")});

  EXPECT_EQ(call("hub_install", "{}"),
            "error: invalid args `id` for command `hub_install`: command hub_install missing required key id");
  EXPECT_EQ(call("hub_install", R"({"id":"absent"})"), "error: the Plugin Hub has no plugin called absent");
  EXPECT_EQ(call("hub_install", R"({"id":"demo"})"), "null");
  // The install lands in the user folder and leaves a .hub marker there.
  EXPECT_TRUE(fs::exists(user_ / "demo" / ".hub"));

  const std::string listed = call("hub_list");
  // Right after install, the plugin shows as enabled and removable, with update false because
  // latest equals version.
  EXPECT_NE(listed.find(R"({"id":"demo","name":"Plugin demo","author":"","description":"","permissions":[],)"
                        R"("version":"1.0.0","latest":"1.0.0","source":"hub","installed":true,"enabled":true,)"
                        R"("update":false,"removable":true,"problem":null})"),
            std::string::npos)
      << listed;
  EXPECT_TRUE(listed.ends_with(R"(],"error":null})")) << listed;

  set_enabled({"shipped", "demo"});
  // Removing a bundled plugin answers null but keeps its files. Removing a hub plugin deletes its
  // folder. Both ids leave the enabled list.
  EXPECT_EQ(call("hub_remove", R"({"id":"shipped"})"), "null");
  EXPECT_TRUE(fs::exists(shipped_ / "shipped" / "main.js"));
  EXPECT_EQ(call("hub_remove", R"({"id":"demo"})"), "null");
  EXPECT_FALSE(fs::exists(user_ / "demo"));
  EXPECT_TRUE(enabled().empty());

  // With no hub address, hub_list still lists the local plugins, with latest null and the reason
  // in "error".
  set_hub_url("");
  EXPECT_EQ(call("hub_list"),
            R"({"plugins":[{"id":"shipped","name":"Plugin shipped","author":"","description":"","permissions":[],)"
            R"("version":"1","latest":null,"source":"bundled","installed":true,"enabled":false,"update":false,)"
            R"x("removable":false,"problem":null}],"error":"the Plugin Hub is off (no address in Settings)"})x");
  // Without roots, both hub_list and hub_remove fail with the same error.
  state_.plugin_roots.set(nullptr);
  EXPECT_EQ(call("hub_list"), "error: plugins are not ready");
  EXPECT_EQ(call("hub_remove", R"({"id":"demo"})"), "error: plugins are not ready");
}

}  // namespace
}  // namespace vessmark::hub_test
