#include "hub/plugin_manifest.hpp"

#include <array>

#include "core/utf8.hpp"

namespace vessmark {

const json::RecordSpec<PluginManifest>& PluginManifest::json_spec() {
  using json::field;
  using json::Presence;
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
  if (manifest && manifest->config && manifest->config->is_null()) manifest->config.reset();
  return manifest;
}

bool is_known_permission(std::string_view name) {
  static constexpr std::array<std::string_view, 7> names = {"chat",    "stats",    "world",    "notify",
                                                            "overlay", "position", "inventory"};
  for (auto known : names) {
    if (known == name) return true;
  }
  return false;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  // Control characters (NUL among them) never name a plugin file; refusing them keeps a path that
  // the file system would cut or misread from ever reaching a join.
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (path.front() == '/') return false;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return false;
  }
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty()) {
      if (piece == "..") return false;
      if (piece == "." && first) return false;
      first = false;
    }
    start = end + 1;
  }
  return true;
}

bool is_valid_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > 48) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

}  // namespace vessmark
