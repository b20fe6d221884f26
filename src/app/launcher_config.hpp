#pragma once
// The user's settings: `launcher.json` in the roaming folder, and the record kept in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace vessmark {

struct LauncherConfig {
  std::string worlds_url;
  std::string site_url;
  std::string update_url;
  std::string discord_app_id;
  std::string after_launch;
  std::vector<std::string> enabled_plugins;
  std::string launcher_update_url;
  std::string plugin_hub_url;
  bool ignore_gpu_blocklist = false;
  bool beta_enabled = false;
  std::string beta_update_url;

  bool operator==(const LauncherConfig&) const = default;
  static const json::RecordSpec<LauncherConfig>& json_spec();
};

// The eleven keys of the file, in declared order.
enum class LauncherConfigField {
  worlds_url,
  site_url,
  update_url,
  discord_app_id,
  after_launch,
  enabled_plugins,
  launcher_update_url,
  plugin_hub_url,
  ignore_gpu_blocklist,
  beta_enabled,
  beta_update_url,
};

// Any thread, for all of these.
LauncherConfig default_launcher_config();
// Reads a settings text; the error carries the reader's line and column.
json::ReadResult<LauncherConfig> read_launcher_config(std::string_view text);
// The record as an ordered JSON object (command answers write it compact).
nlohmann::ordered_json launcher_config_to_json(const LauncherConfig& config);
// The file's text: eleven keys in declared order, two-space indentation, no final line break.
std::string write_launcher_config_json(const LauncherConfig& config);
LauncherConfig clone_launcher_config(const LauncherConfig& config);
// Which field a key names, matched byte for byte; nothing means the key is ignored.
std::optional<LauncherConfigField> match_launcher_config_field(std::string_view key);

// The loading rule: any problem with the file (missing, unreadable, not UTF-8, refused by the
// reader) gives the defaults for the whole record, silently.
LauncherConfig load_launcher_config(const std::filesystem::path& path);
// Stores the record's text at `path` through a temporary file and a rename.
Status store_launcher_config(const std::filesystem::path& path, const LauncherConfig& config);

}  // namespace vessmark
