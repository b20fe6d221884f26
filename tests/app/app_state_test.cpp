#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_io.hpp"

namespace vessmark {
namespace {

TEST(AppState, EmptySlotsAnswerTheirTexts) {
  AppState state;
  EXPECT_EQ(state.config.get(), default_launcher_config());
  EXPECT_EQ(state.require_paths().error(), "app paths not ready");
  EXPECT_EQ(state.require_bridge().error(), "launcher bridge is not running");
  EXPECT_EQ(state.require_plugin_roots().error(), "plugins are not ready");
  EXPECT_EQ(state.pending_deep_link.take(), std::nullopt);
}

TEST(ApplyLauncherConfig, WritesThenReconfiguresPresenceThenReplaces) {
  std::vector<std::pair<std::string, std::string>> presence_calls;
  AppState state(nullptr, [&](const std::string& id, const std::string& site) { presence_calls.emplace_back(id, site); });
  LauncherConfig changed = default_launcher_config();
  changed.discord_app_id = "123";

  // Before setup there is no file to write; the rest still happens.
  ASSERT_TRUE(apply_launcher_config(state, changed));
  EXPECT_EQ(state.config.get(), changed);
  ASSERT_EQ(presence_calls.size(), 1u);
  EXPECT_EQ(presence_calls[0], (std::pair<std::string, std::string>{"123", changed.site_url}));

  const auto dir = std::filesystem::path(testing::TempDir()) / "apply-config";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  state.paths.set(AppPaths{dir / "launcher.json", dir / "profiles.json"});
  changed.after_launch = "minimize";
  ASSERT_TRUE(apply_launcher_config(state, changed));
  EXPECT_EQ(*read_file(dir / "launcher.json", record_file_cap), write_launcher_config_json(changed));

  // A file the user made read-only is not replaced; nothing else changes either. (Root may write
  // any file, so a folder in the file's place stands in for an unwritable file.)
  std::filesystem::remove(dir / "launcher.json");
  std::filesystem::create_directories(dir / "launcher.json");
  LauncherConfig refused = default_launcher_config();
  refused.discord_app_id = "999";
  auto result = apply_launcher_config(state, refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (dir / "launcher.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(state.config.get(), changed);
  EXPECT_EQ(presence_calls.size(), 2u);
}

}  // namespace
}  // namespace vessmark
