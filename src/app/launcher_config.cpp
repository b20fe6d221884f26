/*
 * Holds the settings record's defaults, its JSON reading and writing, and the loading and storing
 * of its file. json_spec lists the eleven keys, each marked defaulted, and reading is given
 * default_launcher_config as its base record. The list's order also numbers LauncherConfigField.
 * launcher_config_to_json writes the keys by hand in the same order, so a key added to one must be
 * added to the other. load_launcher_config falls back to the defaults on any failure, and
 * store_launcher_config writes the pretty text through replace_file_durably.
 */
#include "app/launcher_config.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/json_writer.hpp"

namespace vessmark {

// The game's own services; every address can be changed in the settings.
LauncherConfig default_launcher_config() {
  LauncherConfig config;
  config.worlds_url = "https://api.vessmark.net";
  config.site_url = "https://vessmark.net";
  config.update_url = "https://client.vessmark.net/launcher-manifest.json";
  config.discord_app_id = "";
  config.after_launch = "keep";
  config.launcher_update_url = "https://api.vessmark.net/downloads/launcher/latest.json";
  config.plugin_hub_url = "https://api.vessmark.net/downloads/plugins/index.json";
  config.ignore_gpu_blocklist = false;
  config.beta_enabled = false;
  config.beta_update_url = "https://beta.vessmark.net/launcher-manifest.json";
  return config;
}

const json::RecordSpec<LauncherConfig>& LauncherConfig::json_spec() {
  using json::field;
  using json::Presence;
  // A function-local static, built once on first use. match_launcher_config_field casts a field's
  // position to LauncherConfigField, so this list must stay in the enum's order.
  static const json::RecordSpec<LauncherConfig> spec{
      "LauncherConfig",
      {
          field("worldsUrl", &LauncherConfig::worlds_url, Presence::defaulted),
          field("siteUrl", &LauncherConfig::site_url, Presence::defaulted),
          field("updateUrl", &LauncherConfig::update_url, Presence::defaulted),
          field("discordAppId", &LauncherConfig::discord_app_id, Presence::defaulted),
          field("afterLaunch", &LauncherConfig::after_launch, Presence::defaulted),
          field("enabledPlugins", &LauncherConfig::enabled_plugins, Presence::defaulted),
          field("launcherUpdateUrl", &LauncherConfig::launcher_update_url, Presence::defaulted),
          field("pluginHubUrl", &LauncherConfig::plugin_hub_url, Presence::defaulted),
          field("ignoreGpuBlocklist", &LauncherConfig::ignore_gpu_blocklist, Presence::defaulted),
          field("betaEnabled", &LauncherConfig::beta_enabled, Presence::defaulted),
          field("betaUpdateUrl", &LauncherConfig::beta_update_url, Presence::defaulted),
      }};
  return spec;
}

json::ReadResult<LauncherConfig> read_launcher_config(std::string_view text) {
  return json::read_record_text(text, LauncherConfig::json_spec(), default_launcher_config());
}

nlohmann::ordered_json launcher_config_to_json(const LauncherConfig& config) {
  json::Ordered record = json::Ordered::object();
  record["worldsUrl"] = config.worlds_url;
  record["siteUrl"] = config.site_url;
  record["updateUrl"] = config.update_url;
  record["discordAppId"] = config.discord_app_id;
  record["afterLaunch"] = config.after_launch;
  record["enabledPlugins"] = config.enabled_plugins;
  record["launcherUpdateUrl"] = config.launcher_update_url;
  record["pluginHubUrl"] = config.plugin_hub_url;
  record["ignoreGpuBlocklist"] = config.ignore_gpu_blocklist;
  record["betaEnabled"] = config.beta_enabled;
  record["betaUpdateUrl"] = config.beta_update_url;
  return record;
}

std::string write_launcher_config_json(const LauncherConfig& config) {
  return json::write_pretty(launcher_config_to_json(config));
}

// A plain copy, enabled_plugins included.
LauncherConfig clone_launcher_config(const LauncherConfig& config) { return config; }

std::optional<LauncherConfigField> match_launcher_config_field(std::string_view key) {
  const auto& fields = LauncherConfig::json_spec().fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // For example, "siteUrl" sits at index 1 and gives site_url, while "SiteUrl" matches nothing.
    if (fields[i].key == key) return static_cast<LauncherConfigField>(i);
  }
  return std::nullopt;
}

LauncherConfig load_launcher_config(const std::filesystem::path& path) {
  auto text = read_file(path, record_file_cap);
  // Any file that read_file refuses, including one over record_file_cap, falls back to the whole
  // default record.
  if (!text) return default_launcher_config();
  // The reader refuses any byte that is not valid UTF-8, inside strings and out.
  auto config = read_launcher_config(*text);
  // The reader's line and column are dropped here: a refused text silently gives the defaults.
  return config ? std::move(*config) : default_launcher_config();
}

Status store_launcher_config(const std::filesystem::path& path, const LauncherConfig& config) {
  // The rename would replace settings the user made read-only; refuse as an in-place write would.
  // Only here: the launcher's other files are its own to replace.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return fail(path.string() + ": " + os_error_text(errno));
  return replace_file_durably(path, write_launcher_config_json(config));
}

}  // namespace vessmark
