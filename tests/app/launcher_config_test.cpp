/*
 * Tests reading, writing and storing the launcher settings. read_launcher_config refuses whole
 * documents, and load_launcher_config falls back to every default on a refused or missing file.
 * write_launcher_config_json emits a fixed layout that reads back equal. store_launcher_config
 * replaces the file through a temporary beside it. The last test changes file modes and runs a
 * step as a plain user, because root may write a read-only file.
 */
#include "app/launcher_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures/run_process.hpp"

namespace vessmark {
namespace {

TEST(LauncherConfig, FilesThatFailToReadGiveAllDefaults) {
  // One bad field refuses the whole file rather than defaulting that field: a null or mistyped
  // value, a non-string list item, a repeated key and trailing text all count, as does a
  // positional array with wrong types.
  const std::string refused[] = {
      R"({"discordAppId":null})",
      R"({"ignoreGpuBlocklist":"true"})",
      R"({"enabledPlugins":["a",1]})",
      R"({"afterLaunch":"keep","afterLaunch":"minimize"})",
      "not json",
      "\xEF\xBB\xBF{}",
      R"({"afterLaunch":"minimize"} x)",
      R"(["a","b","c","d","e",[],"g","h",false,false,"k","twelve"])",
      "{\"siteUrl\":\"\xFF\"}",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_launcher_config(text)) << text;

  const auto dir = std::filesystem::path(::testing::TempDir()) / "config-load";
  std::filesystem::create_directories(dir);
  for (const auto& text : refused) {
    // Binary mode writes the bytes as given, so the loader sees exactly the text the reader
    // refused.
    std::ofstream(dir / "launcher.json", std::ios::binary) << text;
    EXPECT_EQ(load_launcher_config(dir / "launcher.json"), default_launcher_config()) << text;
  }
  EXPECT_EQ(load_launcher_config(dir / "missing.json"), default_launcher_config());
}

TEST(LauncherConfig, MissingKeysTakeDefaultsAndGivenValuesStayExact) {
  auto empty = read_launcher_config("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_launcher_config());

  // Keys match byte for byte, and unknown keys with any value are skipped.
  auto one = read_launcher_config(R"({"afterLaunch":"minimize","WorldsUrl":"x","extra":{"a":[1,2]}})");
  ASSERT_TRUE(one);
  LauncherConfig expected = default_launcher_config();
  expected.after_launch = "minimize";
  EXPECT_EQ(*one, expected);  // a key differing in letter case is ignored

  auto blank = read_launcher_config(R"({"worldsUrl":""})");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->worlds_url, "");

  // An array is read by position: its two items fill worldsUrl and siteUrl, in the written
  // layout's order, and the rest keep their defaults.
  auto array = read_launcher_config(R"(["https://w","https://s"])");
  ASSERT_TRUE(array);
  expected = default_launcher_config();
  expected.worlds_url = "https://w";
  expected.site_url = "https://s";
  EXPECT_EQ(*array, expected);
}

TEST(LauncherConfig, WritesTheExactLayout) {
  LauncherConfig config = default_launcher_config();
  EXPECT_EQ(write_launcher_config_json(config),
            "{\n"
            "  \"worldsUrl\": \"https://api.vessmark.net\",\n"
            "  \"siteUrl\": \"https://vessmark.net\",\n"
            "  \"updateUrl\": \"https://client.vessmark.net/launcher-manifest.json\",\n"
            "  \"discordAppId\": \"\",\n"
            "  \"afterLaunch\": \"keep\",\n"
            "  \"enabledPlugins\": [],\n"
            "  \"launcherUpdateUrl\": \"https://api.vessmark.net/downloads/launcher/latest.json\",\n"
            "  \"pluginHubUrl\": \"https://api.vessmark.net/downloads/plugins/index.json\",\n"
            "  \"ignoreGpuBlocklist\": false,\n"
            "  \"betaEnabled\": false,\n"
            "  \"betaUpdateUrl\": \"https://beta.vessmark.net/launcher-manifest.json\"\n"
            "}");

  config.enabled_plugins = {"a", "b"};
  config.discord_app_id = "line\nquote\" back\\ tab\t \x01 caf\xC3\xA9 /";
  const std::string text = write_launcher_config_json(config);
  // Lists are written one item per line at four spaces of indent.
  EXPECT_NE(text.find("  \"enabledPlugins\": [\n    \"a\",\n    \"b\"\n  ],\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("line\nquote\" back\\ tab\t \u0001 caf)" "\xC3\xA9 /\""), std::string::npos) << text;
  auto back = read_launcher_config(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);
}

TEST(LauncherConfig, MatchesKeysByteForByte) {
  EXPECT_EQ(match_launcher_config_field("worldsUrl"), LauncherConfigField::worlds_url);
  EXPECT_EQ(match_launcher_config_field("betaUpdateUrl"), LauncherConfigField::beta_update_url);
  EXPECT_EQ(match_launcher_config_field("worldsurl"), std::nullopt);
  EXPECT_EQ(match_launcher_config_field(" worldsUrl"), std::nullopt);
}

TEST(LauncherConfig, StoreReplacesTheFileOrLeavesItAlone) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "config-store";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  LauncherConfig config = default_launcher_config();
  config.after_launch = "minimize";
  ASSERT_TRUE(store_launcher_config(dir / "launcher.json", config));
  EXPECT_EQ(load_launcher_config(dir / "launcher.json"), config);

  // A folder where the file should be: the write fails with the system's text.
  std::filesystem::create_directories(dir / "blocked.json");
  auto failed = store_launcher_config(dir / "blocked.json", config);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "blocked.json.tmp"));  // the failed write cleans up

  // The user made the settings read-only: the rename would replace them anyway, so the write is
  // refused as an in-place write would be, and the file keeps its content.
  std::filesystem::remove_all(dir / "blocked.json");
  // Mode 0444 leaves the file readable and writable by no one, so a plain user meets the refusal.
  ASSERT_EQ(::chmod((dir / "launcher.json").c_str(), 0444), 0);
  LauncherConfig changed = config;
  changed.after_launch = "close";
  // The step answers 0 only for the refusal with this exact system text, and the test checks that
  // 0 comes back.
  const int refused = testing::run_as_plain_user(dir, [&] {
    auto stored = store_launcher_config(dir / "launcher.json", changed);
    return !stored && stored.error() == (dir / "launcher.json").string() + ": Permission denied (os error 13)" ? 0 : 1;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(load_launcher_config(dir / "launcher.json"), config);
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json.tmp"));
}

}  // namespace
}  // namespace vessmark
