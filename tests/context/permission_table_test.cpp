/*
 * Checks the permission table that build_permission_table makes from a short list of command
 * names. It covers the manifest names, each shell manifest's size and default set, the form of
 * each allow or deny entry, and the stored order of default sets. It also covers how
 * resolve_permission expands a reference and when it throws, and the application manifest made
 * from the commands. Every test builds its own table from the same three commands.
 */
#include "context/permission_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace vessmark {
namespace {

// Any program command list will do here; the real one is checked against the dispatcher in the
// commands' tests.
constexpr std::array<std::string_view, 3> some_commands{"launch_game", "get_config", "set_plugin_enabled"};

// Collects a map's keys in iteration order, so tests can compare ordering as well as content.
std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// Byte order puts "__app-acl__" first because '_' sorts below every lowercase letter. "core" comes
// before "core:app" because it is a prefix of it.
TEST(PermissionTable, FifteenManifestsInByteOrder) {
  const PermissionTable table = build_permission_table(some_commands);
  EXPECT_EQ(keys(table), (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                                   "core:menu", "core:path", "core:resources", "core:tray",
                                                   "core:webview", "core:window", "deep-link", "notification",
                                                   "updater", "window-state"}));
}

TEST(PermissionTable, ShellManifestsHaveTheirCountsAndOneDefaultSet) {
  struct Case {
    const char* manifest;
    std::size_t permissions;
    std::size_t defaults;
  };
  // Every permission count is even because each command has one allow and one deny entry. "core"
  // has no permissions of its own; its default set names other manifests' defaults.
  const Case cases[] = {
      {"core", 0, 9},           {"core:app", 32, 8},      {"core:event", 8, 4},        {"core:image", 10, 5},
      {"core:menu", 44, 22},    {"core:path", 16, 8},     {"core:resources", 2, 1},    {"core:tray", 24, 12},
      {"core:webview", 36, 4},  {"core:window", 158, 28}, {"deep-link", 8, 1},         {"notification", 34, 17},
      {"updater", 8, 4},        {"window-state", 6, 3},
  };
  const PermissionTable table = build_permission_table(some_commands);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const PermissionManifest& m = table.at(c.manifest);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    ASSERT_TRUE(m.default_permission);
    EXPECT_EQ(m.default_permission->identifier, "default");
    EXPECT_EQ(m.default_permission->description, "");
    EXPECT_EQ(m.default_permission->permissions.size(), c.defaults);
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    std::set<std::string> allowed_commands;
    for (const auto& [id, permission] : m.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // Shell permissions carry no description, scope or platform list, only their command.
      EXPECT_FALSE(permission.description || permission.scope || permission.platforms) << id;
      // Exactly one command, in the list the identifier's prefix says.
      const bool allow = id.starts_with("allow-");
      EXPECT_TRUE(allow || id.starts_with("deny-")) << id;
      const auto& one = allow ? permission.commands.allow : permission.commands.deny;
      const auto& none = allow ? permission.commands.deny : permission.commands.allow;
      ASSERT_EQ(one.size(), 1u) << id;
      EXPECT_TRUE(none.empty()) << id;
      // The identifier must be rebuilt from the prefix and the command. For example, the command
      // launch_game gives "allow-launch-game", with underscores becoming hyphens.
      EXPECT_EQ(permission_identifier(allow ? "allow" : "deny", one[0]), id);
      if (allow) allowed_commands.insert(one[0]);
    }
    // Every member of a default set is an allow-permission that exists; no deny is in a set.
    for (const auto& member : m.default_permission->permissions) {
      EXPECT_FALSE(member.find("deny-") != std::string::npos) << member;
      // Core's set members such as "core:path:default" refer to other manifests, so they cannot be
      // found among core's own permissions.
      if (std::string_view(c.manifest) != "core") {
        EXPECT_TRUE(m.permissions.contains(member)) << member;
      }
    }
  }
}

TEST(PermissionTable, DefaultSetsKeepTheirStoredOrder) {
  const PermissionTable table = build_permission_table(some_commands);
  EXPECT_EQ(table.at("core").default_permission->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // Stored order is kept rather than sorted: "allow-emit" follows "allow-unlisten".
  EXPECT_EQ(table.at("core:event").default_permission->permissions,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(table.at("core:webview").default_permission->permissions,
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                      "allow-internal-toggle-devtools"}));
  const auto& window = table.at("core:window").default_permission->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  // "allow-close" is left out of the window defaults; it is the single default of core:resources
  // instead.
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-close"), 0);
  EXPECT_EQ(table.at("deep-link").default_permission->permissions, std::vector<std::string>{"allow-get-current"});
  EXPECT_EQ(table.at("core:resources").default_permission->permissions, std::vector<std::string>{"allow-close"});
}

TEST(PermissionTable, ListingPutsEveryAllowBeforeEveryDeny) {
  const PermissionTable table = build_permission_table(some_commands);
  // Sorted keys put every "allow-" entry before every "deny-" entry. With 79 window commands,
  // indices 0 to 78 are allows and 79 to 157 are denies, 158 entries in all.
  const auto ids = keys(table.at("core:window").permissions);
  EXPECT_EQ(ids.front(), "allow-activity-name");
  EXPECT_EQ(ids[78], "allow-unminimize");
  EXPECT_EQ(ids[79], "deny-activity-name");
  EXPECT_EQ(ids.back(), "deny-unminimize");
}

TEST(PermissionTable, CoreDefaultReachesNinetyTwoAllowPermissions) {
  const PermissionTable table = build_permission_table(some_commands);
  // The nine defaults named by core add up to 92: path 8, event 4, window 28, webview 4, app 8,
  // image 5, resources 1, menu 22 and tray 12.
  const auto resolved = resolve_permission(table, app_manifest_name, "core:default");
  EXPECT_EQ(resolved.size(), 92u);
  std::set<std::string> manifests;
  for (const auto& r : resolved) {
    EXPECT_TRUE(r.permission->identifier.starts_with("allow-"));
    manifests.insert(r.manifest);
  }
  EXPECT_EQ(manifests.size(), 9u);
  // The first member is the path module's set, in its own order.
  EXPECT_EQ(resolved.front().manifest, "core:path");
  EXPECT_EQ(resolved.front().permission->identifier, "allow-resolve-directory");
}

TEST(PermissionTable, ReferencesThatNameNothingAreProgrammingErrors) {
  const PermissionTable table = build_permission_table(some_commands);
  // These are, in turn: an unknown permission, an unknown set, an unknown manifest, a misspelled
  // command, and the underscore form, which is not how identifiers are written.
  for (const char* reference : {"core:window:allow-nothing", "core:window:other-set", "nowhere:default",
                                "allow-launch-gam", "allow-launch_game"}) {
    EXPECT_THROW(resolve_permission(table, app_manifest_name, reference), std::logic_error) << reference;
  }
  EXPECT_EQ(resolve_permission(table, app_manifest_name, "allow-launch-game").size(), 1u);
}

// The manifest has no default set; its keys sort so that all allows come before all denies.
TEST(AppManifest, OneAllowAndOneDenyPerCommandAndNothingElse) {
  const PermissionManifest m = app_manifest(some_commands);
  EXPECT_FALSE(m.default_permission);
  EXPECT_TRUE(m.permission_sets.empty());
  EXPECT_EQ(keys(m.permissions),
            (std::vector<std::string>{"allow-get-config", "allow-launch-game", "allow-set-plugin-enabled",
                                      "deny-get-config", "deny-launch-game", "deny-set-plugin-enabled"}));
  EXPECT_EQ(m.permissions.at("allow-set-plugin-enabled").commands.allow,
            std::vector<std::string>{"set_plugin_enabled"});
  EXPECT_EQ(m.permissions.at("deny-launch-game").commands.deny, std::vector<std::string>{"launch_game"});
}

}  // namespace
}  // namespace vessmark
