/*
 * Reads a manifest's text into a PluginManifest through a field table built once, and gives the
 * checks on plugin ids and permission names that need no disk. The reader runs only after the text
 * passes the UTF-8 check, and a JSON null for config is folded into none so later comparisons
 * treat it like an absent field.
 */
#include "hub/plugin_manifest.hpp"

#include <array>

#include "core/utf8.hpp"

namespace vessmark {

const json::RecordSpec<PluginManifest>& PluginManifest::json_spec() {
  using json::field;
  using json::Presence;
  // Built on the first call and shared by every later one; only id and name must be present, the
  // others keep the struct's defaults when absent, so main stays "main.js".
  static const json::RecordSpec<PluginManifest> spec{
      "Manifest",
      {
          field("id", &PluginManifest::id, Presence::required),
          field("name", &PluginManifest::name, Presence::required),
          field("version", &PluginManifest::version, Presence::defaulted),
          field("description", &PluginManifest::description, Presence::defaulted),
          field("author", &PluginManifest::author, Presence::defaulted),
          field("main", &PluginManifest::main, Presence::defaulted),
          field("permissions", &PluginManifest::permissions, Presence::defaulted),
          field("config", &PluginManifest::config, Presence::defaulted),
      }};
  return spec;
}

json::ReadResult<PluginManifest> read_plugin_manifest(std::string_view text) {
  if (auto bad = check_utf8(text)) return std::unexpected(json::ReadError{bad->text()});
  auto manifest = json::read_record_text(text, PluginManifest::json_spec());
  // Without this a written "config": null would count as a present value and compare unequal to a
  // manifest that leaves config out.
  if (manifest && manifest->config && manifest->config->is_null()) manifest->config.reset();
  return manifest;
}

bool is_known_permission(std::string_view name) {
  // The match is exact and case-sensitive: "Chat" or "chat " is unknown.
  static constexpr std::array<std::string_view, 7> names = {"chat",    "stats",    "world",    "notify",
                                                            "overlay", "position", "inventory"};
  for (auto known : names) {
    if (known == name) return true;
  }
  return false;
}

bool is_valid_plugin_id(std::string_view id) {
  // For example "my-plugin" passes, "My_Plugin" fails at 'M', and a 49-character id fails before
  // any character is looked at.
  if (id.empty() || id.size() > 48) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

}  // namespace vessmark
