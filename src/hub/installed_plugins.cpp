/*
 * Finds and checks installed plugins in two roots, the shipped one as "bundled" and the user one.
 * Each folder whose manifest.json reads as a manifest becomes an InstalledPlugin with its first
 * problem, its source (a user folder holding a regular .hub file counts as "hub") and whether the
 * settings enable it. A user plugin replaces a bundled one with the same id, and the result is
 * sorted by name. Also builds the problem texts, sets up the roots, finds a usable plugin's folder
 * and snapshots the plugin context from settings.
 */
#include "hub/installed_plugins.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/app_state.hpp"
#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "hub/name_sort_key.hpp"
#include "hub/plugin_swap.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

bool is_regular_file_followed(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links
}

// Checks run in order (id, folder name, main script, permissions), and only the first failure is
// reported.
std::optional<std::string> first_problem(const fs::path& folder, const PluginManifest& manifest) {
  if (!is_valid_plugin_id(manifest.id)) return std::string(plugin_id_problem_text);
  // Decoded lossily, so a folder name that is not UTF-8 compares as unequal instead of failing.
  std::string folder_name = decode_utf8_lossy(folder.filename().string());
  if (folder_name != manifest.id) return plugin_folder_name_problem(manifest.id);
  // main must be a safe relative path that leads to a regular file, links followed.
  if (!is_safe_relative_path(manifest.main) || !is_regular_file_followed(folder / manifest.main)) {
    return plugin_script_missing_problem(manifest.main);
  }
  for (const auto& permission : manifest.permissions) {
    if (!is_known_permission(permission)) return plugin_unknown_permission_problem(permission);
  }
  return std::nullopt;
}

}  // namespace

std::string plugin_folder_name_problem(std::string_view id) { return "its folder should be called " + std::string(id); }
std::string plugin_script_missing_problem(std::string_view main) { return "its script " + std::string(main) + " is missing"; }
std::string plugin_unknown_permission_problem(std::string_view permission) {
  return "it asks for an unknown permission \"" + std::string(permission) + "\"";
}

// The folder result is discarded; the roots are returned either way.
std::shared_ptr<PluginRoots> create_plugin_roots(fs::path shipped, fs::path user) {
  // Flushed into the folders above it before any plugin is installed in it; as the XDG base
  // folders are, for this user alone.
  (void)make_folders_durably(user, fs::perms::owner_all);
  // A start comes before any install: a plugin that a killed install left moved aside goes back,
  // and what it left half done goes.
  clear_interrupted_plugin_installs(user);
  return std::make_shared<PluginRoots>(PluginRoots{std::move(shipped), std::move(user)});
}

// Gives nothing when the manifest cannot be read or parsed, or the path has no last piece. A
// folder with a problem is still returned, with problem set.
std::optional<InstalledPlugin> validate_plugin_folder(const fs::path& folder, std::string_view source) {
  auto text = read_file(folder / plugin_manifest_file_name, record_file_cap);
  if (!text) return std::nullopt;
  auto manifest = read_plugin_manifest(*text);
  if (!manifest) return std::nullopt;
  if (!folder.has_filename()) return std::nullopt;
  InstalledPlugin plugin;
  plugin.problem = first_problem(folder, *manifest);
  plugin.manifest = std::move(*manifest);
  // Only a folder in the user root can count as "hub"; the shipped root never does.
  plugin.source = (source == "user" && is_regular_file_followed(folder / ".hub")) ? "hub" : std::string(source);
  return plugin;
}

std::vector<InstalledPlugin> scan_installed_plugins(const PluginRoots& roots, const std::vector<std::string>& enabled) {
  std::vector<InstalledPlugin> plugins;
  // Bundled comes before user, and the erase_if below drops an earlier plugin with the same id, so
  // a user folder replaces a bundled one; within one root, the last one found wins.
  const std::pair<const fs::path*, const char*> order[] = {{&roots.shipped, "bundled"}, {&roots.user, "user"}};
  for (const auto& [root, source] : order) {
    std::error_code error;
    fs::directory_iterator entries(*root, error);
    // An unreadable root is skipped, and an error while iterating stops only that root.
    if (error) continue;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      std::string name = it->path().filename().string();
      // Names that begin with ".", hidden entries included, are never scanned as plugins.
      if (name.empty() || name.front() == '.') continue;
      auto plugin = validate_plugin_folder(*root / name, source);
      if (!plugin) continue;
      // A plugin with a problem never counts as enabled, even when the settings list its id.
      plugin->enabled = !plugin->problem &&
                        std::find(enabled.begin(), enabled.end(), plugin->manifest.id) != enabled.end();
      std::erase_if(plugins, [&](const InstalledPlugin& p) { return p.manifest.id == plugin->manifest.id; });
      plugins.push_back(std::move(*plugin));
    }
  }
  std::vector<std::pair<std::string, InstalledPlugin>> keyed;
  keyed.reserve(plugins.size());
  for (auto& plugin : plugins) keyed.emplace_back(name_sort_key(plugin.manifest.name), std::move(plugin));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstalledPlugin> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

std::optional<fs::path> find_plugin_folder(const PluginRoots& roots, std::string_view id) {
  // The id comes from a page's request: it must be a plain folder name before it is joined.
  if (!is_valid_plugin_id(id)) return std::nullopt;
  // The user root is tried first, as in the scan. Only a folder with no problem whose manifest id
  // equals id qualifies.
  for (const fs::path* root : {&roots.user, &roots.shipped}) {
    fs::path folder = *root / std::string(id);
    auto plugin = validate_plugin_folder(folder, "");
    if (plugin && !plugin->problem && plugin->manifest.id == id) return folder;
  }
  return std::nullopt;
}

// Settings are copied once, so the hub address and enabled list stay consistent for the caller; it
// fails when the plugin roots are not ready yet.
Result<PluginContext> get_plugin_context(const AppState& state) {
  PluginContext context;
  LauncherConfig config = state.config.get();
  context.hub_url = std::move(config.plugin_hub_url);
  context.enabled = std::move(config.enabled_plugins);
  auto roots = state.require_plugin_roots();
  if (!roots) return fail(roots.error());
  context.roots = std::move(*roots);
  return context;
}

// Writes through the staged writer with rw-r--r-- permissions.
Status write_file_at(const fs::path& path, std::string_view bytes) {
  return write_staged_file(path, bytes, fs::perms(0644));
}

}  // namespace vessmark
