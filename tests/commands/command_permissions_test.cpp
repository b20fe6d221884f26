// The program's permission manifest is made from the dispatcher's name table: both must name the
// same 27 commands, and each command gets its allow and deny permission and the main window's grant.
#include "commands/dispatcher.hpp"
#include "context/builtin_config.hpp"

#include <gtest/gtest.h>

#include <set>

#include "context/launcher_command_names.hpp"

namespace vessmark {
namespace {

std::set<std::string> as_set(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

TEST(CommandPermissions, TheDispatcherAnswersExactlyTheLaunchersCommands) {
  const auto names = command_names();
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(as_set(names), as_set(testing::launcher_command_names));
  for (const std::string_view name : names) EXPECT_TRUE(is_command_name(name)) << name;
}

TEST(CommandPermissions, ManifestAndGrantsFollowTheDispatcher) {
  const AppContext context = build_app_context(command_names());
  const PermissionManifest& app = context.permissions.at("__app-acl__");
  std::set<std::string> allowed, denied;
  for (const auto& [id, permission] : app.permissions) {
    for (const auto& command : permission.commands.allow) allowed.insert(command);
    for (const auto& command : permission.commands.deny) denied.insert(command);
  }
  EXPECT_EQ(app.permissions.size(), 54u);
  EXPECT_EQ(allowed, as_set(command_names()));
  EXPECT_EQ(denied, as_set(command_names()));
  for (const std::string_view name : command_names()) {
    EXPECT_TRUE(context.access.allowed.contains(name)) << name;
  }
  EXPECT_EQ(context.access.allowed.size(), 125u);
}

}  // namespace
}  // namespace vessmark
