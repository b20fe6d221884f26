#pragma once
// A plugin folder's `manifest.json`, the permission names a plugin may ask for, and the rule for the
// relative paths that plugins name (their main script, hub file paths).
//
// Any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/relative_path.hpp"  // is_safe_relative_path, for plugin file names

namespace vessmark {

inline constexpr const char* plugin_manifest_file_name = "manifest.json";

struct PluginManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::string main = "main.js";
  std::vector<std::string> permissions;
  std::optional<nlohmann::json> config;  // a JSON null reads as none

  bool operator==(const PluginManifest&) const = default;
  static const json::RecordSpec<PluginManifest>& json_spec();
};

// The whole file's text; bytes that are not UTF-8 are refused before the reader sees them.
json::ReadResult<PluginManifest> read_plugin_manifest(std::string_view text);

// One of "chat", "stats", "world", "notify", "overlay", "position", "inventory", exactly.
bool is_known_permission(std::string_view name);

// 1 to 48 characters of a-z, 0-9 and "-".
bool is_valid_plugin_id(std::string_view id);

// Same length and equal texts at every position.
bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace vessmark
